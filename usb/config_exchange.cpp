#include "usb/config_exchange.h"

#include <algorithm>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/cp1250.h"

namespace kt4::usb {

bool UsbReadConfigStep(UsbLink& link, const ReadCommand& command, std::string* reply) {
  if (link.nLinkError != 0 || UsbStopRequested()) {
    return false;
  }
  UsbClearRxBuffer(link);
  // An unread tail of an earlier long reply is no part of this one.
  UsbPurgeReceiveQueue(link);
  std::string line = std::string(command.written) + '\n';
  if (!UsbWriteLine(link, line) || !UsbReadReply(link, UsbReplyEnd::kCommandPrompt) || link.nRxCount == 0) {
    // A silent converter must not clear the dialog's fields and pass for a read.
    link.nLinkError = 1;
    return false;
  }
  *reply = ReplyText(command, UsbReplyText(link));
  return true;
}

void ReadNetworkSettings(UsbLink& link, ConfigRead& read) {
  std::string reply;
  if (!UsbReadConfigStep(link, kShowNetwork, &reply)) {
    return;
  }
  read.network_read = true;
  read.ip = Cp1250ToUtf8(ExtractNetworkField(reply, "ipaddress"));
  read.submask = Cp1250ToUtf8(ExtractNetworkField(reply, "submask"));
  read.gateway = Cp1250ToUtf8(ExtractNetworkField(reply, "gateway"));
  read.dhcp = DhcpEntryForValue(ExtractNetworkField(reply, "dhcp"));
}

void ReadEthernetSpeed(UsbLink& link, ConfigRead& read) {
  std::string reply;
  if (UsbReadConfigStep(link, kShowEthernet, &reply)) {
    read.ethernet_speed = ParseEthernetSpeed(reply);
  }
}

void ReadSerialProfile(UsbLink& link, ConfigRead& read) {
  std::string reply;
  if (UsbReadConfigStep(link, kShowProfile, &reply)) {
    read.profile_read = true;
    read.profile = ParseSerialProfile(reply);
  }
}

ConfigRead UsbReadConfiguration(UsbLink& link) {
  if (link.nLinkError == 2) {
    link.nLinkError = 0;  // an earlier write's refusal must not keep the read from running
  }
  ConfigRead read;
  void (*const steps[])(UsbLink&, ConfigRead&) = {ReadNetworkSettings, ReadEthernetSpeed, ReadSerialProfile};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (UsbStopRequested()) {
      read.stopped = true;
      break;
    }
    // A reply that did not end at the prompt may still be coming: let it end before the next command.
    if (i > 0 && link.nLinkError == 0 && !link.atPrompt) {
      clock::Sleep(kReadStepPause);
    }
    steps[i](link, read);
  }
  return read;
}

bool WriteResult::Complete() const {
  return std::all_of(settings.begin(), settings.end(), [](SettingOutcome outcome) {
    return outcome == SettingOutcome::kWritten || outcome == SettingOutcome::kNotPart;
  });
}

bool WriteResult::AnyWritten() const {
  return std::any_of(settings.begin(), settings.end(),
                     [](SettingOutcome outcome) { return outcome == SettingOutcome::kWritten; });
}

WriteResult UsbWriteConfig(UsbLink& link, UsbLinkView& view, const ConfigSelection& selection) {
  if (link.nLinkError == 2) {
    link.nLinkError = 0;  // a refusal of an earlier write must not keep this one from sending
  }
  UsbClearRxBuffer(link);
  WriteResult result;
  result.settings.fill(SettingOutcome::kNotPart);
  const std::vector<SetLine> lines = BuildSetLines(selection);
  for (const SetLine& line : lines) {
    result.settings[static_cast<std::size_t>(line.command->setting)] = SettingOutcome::kNotSent;
  }
  const SetCommand* previous = nullptr;
  for (const SetLine& line : lines) {
    const Setting setting = line.command->setting;
    const bool first_of_setting = previous == nullptr || previous->setting != setting;
    previous = line.command;
    SettingOutcome& outcome = result.settings[static_cast<std::size_t>(setting)];
    if (first_of_setting && UsbStopRequested()) {
      result.stopped = true;
      break;
    }
    if (line.command->skipped_after_failure && link.nLinkError != 0) {
      continue;
    }
    UsbSendCommand(link, view, line.bytes);
    if (link.nLinkError == 2) {
      outcome = SettingOutcome::kRefused;
    } else if (link.nLinkError == 1) {
      outcome = SettingOutcome::kUnconfirmed;
    } else if (first_of_setting || outcome == SettingOutcome::kWritten) {
      outcome = SettingOutcome::kWritten;
    }
  }
  return result;
}

bool UsbRunInfoQuery(InfoLink& link, const InfoQuery& query, std::vector<std::string>* lines) {
  // An unread tail of an earlier long reply (of any exchange) would otherwise be listed as this reply.
  FT_Purge(link.handle, FT_PURGE_RX);
  std::string line = std::string(query.command) + '\n';
  link.status = UsbWriteBytewise(link.handle, line, &link.tx_count);
  if (link.status != FT_OK) {
    return false;
  }
  link.rx_count = 0;
  link.status =
      FT_ReadUntil(link.handle, link.rx_buffer, kInfoRxSize, UsbReplyEnds(UsbReplyEnd::kCommandPrompt),
                   static_cast<std::uint32_t>(query.pause.count()), &link.rx_count);
  if (link.status != FT_OK) {
    return false;
  }
  // Only what this read delivered counts: the buffer is never cleared between queries.
  std::string_view reply(link.rx_buffer, std::min<std::uint32_t>(link.rx_count, kInfoRxSize));
  reply = reply.substr(0, reply.find('\0'));
  if (reply.find("Error") != std::string_view::npos) {
    return false;
  }
  *lines = SplitInfoReply(reply);
  return true;
}

}  // namespace kt4::usb
