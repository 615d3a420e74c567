// The link and the reads and writes that every exchange is made of.
#include <algorithm>
#include <array>
#include <cstring>

#include "usb/usb_link.h"

namespace {

using namespace std::string_view_literals;

// The console's prompts with the blank it prints after each.
constexpr std::array kCommandPromptEnds = {"#> "sv};
constexpr std::array kLoginStageEnds = {"#> "sv, "login: "sv, "password: "sv};

}  // namespace

UsbLink::~UsbLink() {
  UsbCloseLink(*this);
  // Overwrites the characters in place while the string still owns their storage.
  std::fill(strPassword.begin(), strPassword.end(), '\0');
}

void UsbCloseLink(UsbLink& link) {
  if (link.hDevice != 0) {
    FT_Close(link.hDevice);
    // The zero makes a second close harmless, as when the destructor follows an exchange that
    // already closed the link.
    link.hDevice = 0;
  }
}

void UsbClearRxBuffer(UsbLink& link) {
  std::memset(link.rxBuffer, 0, sizeof link.rxBuffer);
}

std::span<const std::string_view> UsbReplyEnds(UsbReplyEnd end) {
  if (end == UsbReplyEnd::kLoginStage) {
    // The span views a constant array of static lifetime, so it stays valid after the return.
    return kLoginStageEnds;
  }
  return kCommandPromptEnds;
}

FT_STATUS UsbWriteBytewise(FT_HANDLE handle, std::string_view bytes, std::uint32_t* tx_count) {
  FT_STATUS line_status = FT_OK;
  for (char byte : bytes) {
    std::uint32_t written = 0;
    FT_STATUS status = FT_Write(handle, &byte, 1, &written);
    // Holds one byte's count, not the line's total; with empty `bytes` it is never set.
    if (tx_count != nullptr) {
      *tx_count = written;
    }
    if (status != FT_OK && line_status == FT_OK) {
      line_status = status;
    }
  }
  return line_status;
}

bool UsbWriteLine(UsbLink& link, std::string_view line) {
  link.ftStatus = UsbWriteBytewise(link.hDevice, line, &link.nTxCount);
  return link.ftStatus == FT_OK;
}

bool UsbReadReply(UsbLink& link, UsbReplyEnd end) {
  UsbClearRxBuffer(link);
  // Reset with the buffer, so a read that delivers nothing leaves no earlier reply for
  // UsbReplyText.
  link.nRxCount = 0;
  link.atPrompt = false;
  // A size beyond the buffer would let the library write past it.
  auto asked = static_cast<std::uint32_t>(std::clamp(link.nRxSize, 0, kUsbRxBufferSize));
  const std::span<const std::string_view> ends = UsbReplyEnds(end);
  link.ftStatus = FT_ReadUntil(link.hDevice, link.rxBuffer, asked, ends, 0, &link.nRxCount);
  link.nRxCount = std::min(link.nRxCount, asked);
  const std::string_view delivered(link.rxBuffer, link.nRxCount);
  // FT_OK alone does not prove a prompt, since a timed-out read may return it too. A reply ending
  // in "#>" without the blank leaves this false.
  link.atPrompt = link.ftStatus == FT_OK && std::any_of(ends.begin(), ends.end(), [&](std::string_view e) {
                    return delivered.ends_with(e);
                  });
  return link.ftStatus == FT_OK;
}

void UsbPurgeReceiveQueue(UsbLink& link) {
  FT_Purge(link.hDevice, FT_PURGE_RX);
}

// The view points into rxBuffer, so the next UsbReadReply overwrites what it shows.
std::string_view UsbReplyText(const UsbLink& link, std::size_t offset, std::size_t length) {
  std::string_view delivered(link.rxBuffer, std::min<std::size_t>(link.nRxCount, sizeof link.rxBuffer));
  // substr throws when the offset passes the end: for a 12-byte reply, offset 20 becomes 12 and
  // gives empty text.
  std::string_view text = delivered.substr(std::min(offset, delivered.size()), length);
  return text.substr(0, text.find('\0'));
}
