// The link state and the reads and writes that every exchange is made of.
#include <algorithm>
#include <cstring>

#include "usb/usb_link.h"

namespace {

constexpr std::uint32_t kDefaultBaudRate = 9600;

}  // namespace

FT_HANDLE g_hDevice = 0;
FT_STATUS g_ftStatus = FT_OK;
int g_nLinkError = 0;
std::uint32_t g_nDeviceCount = 0;
std::vector<FT_DEVICE_LIST_INFO_NODE> g_pDeviceList;
std::uint32_t g_nBaudRate = kDefaultBaudRate;
std::uint8_t g_nDataBits = FT_BITS_8;
std::uint8_t g_nStopBits = FT_STOP_BITS_1;
std::uint8_t g_nParity = FT_PARITY_NONE;
char g_rxBuffer[kUsbRxBufferSize] = {};
int g_nRxSize = kUsbRxBufferSize;
std::uint32_t g_nRxCount = 0;
std::uint32_t g_nTxCount = 0;
std::string g_strUser;
std::string g_strPassword;
int g_nUserLen = 0;
int g_nPasswordLen = 0;
volatile std::sig_atomic_t g_nStopSignal = 0;

void UsbCloseLink() {
  if (g_hDevice != 0) {
    FT_Close(g_hDevice);
    g_hDevice = 0;
  }
}

void ResetLinkStateForTests() {
  UsbCloseLink();
  g_ftStatus = FT_OK;
  g_nLinkError = 0;
  g_nDeviceCount = 0;
  g_pDeviceList.clear();
  g_nBaudRate = kDefaultBaudRate;
  g_nDataBits = FT_BITS_8;
  g_nStopBits = FT_STOP_BITS_1;
  g_nParity = FT_PARITY_NONE;
  UsbClearRxBuffer();
  g_nRxSize = kUsbRxBufferSize;
  g_nRxCount = 0;
  g_nTxCount = 0;
  g_strUser.clear();
  g_strPassword.clear();
  g_nUserLen = 0;
  g_nPasswordLen = 0;
  g_nStopSignal = 0;
}

void UsbClearRxBuffer() {
  std::memset(g_rxBuffer, 0, sizeof g_rxBuffer);
}

FT_STATUS UsbWriteBytewise(FT_HANDLE handle, std::string_view bytes, std::uint32_t* tx_count) {
  FT_STATUS line_status = FT_OK;
  for (char byte : bytes) {
    std::uint32_t written = 0;
    FT_STATUS status = FT_Write(handle, &byte, 1, &written);
    if (tx_count != nullptr) {
      *tx_count = written;
    }
    if (status != FT_OK && line_status == FT_OK) {
      line_status = status;
    }
  }
  return line_status;
}

bool UsbWriteLine(std::string_view line) {
  g_ftStatus = UsbWriteBytewise(g_hDevice, line, &g_nTxCount);
  return g_ftStatus == FT_OK;
}

bool UsbReadReply() {
  UsbClearRxBuffer();
  g_nRxCount = 0;
  // A size beyond the buffer would let the library write past it.
  auto asked = static_cast<std::uint32_t>(std::clamp(g_nRxSize, 0, kUsbRxBufferSize));
  g_ftStatus = FT_Read(g_hDevice, g_rxBuffer, asked, &g_nRxCount);
  g_nRxCount = std::min(g_nRxCount, asked);
  return g_ftStatus == FT_OK;
}

void UsbPurgeReceiveQueue() {
  FT_Purge(g_hDevice, FT_PURGE_RX);
}

std::string_view UsbReplyText(std::size_t offset, std::size_t length) {
  std::string_view delivered(g_rxBuffer, std::min<std::size_t>(g_nRxCount, sizeof g_rxBuffer));
  std::string_view text = delivered.substr(std::min(offset, delivered.size()), length);
  return text.substr(0, text.find('\0'));
}
