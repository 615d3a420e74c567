#include "journal/usb/record.h"

#include <cstddef>
#include <string>

namespace kt4::journal {

namespace {

std::optional<std::string> TextOrNull(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

template <typename Labels>
std::optional<std::string> EntryOrNull(const Labels& labels, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= labels.size()) {
    return std::nullopt;
  }
  return std::string(labels[static_cast<std::size_t>(index)]);
}

std::optional<std::string> ProfileOrNull(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= usb::kProfiles.size()) {
    return std::nullopt;
  }
  return std::string(usb::kProfiles[static_cast<std::size_t>(index)].entry);
}

template <typename Labels>
std::optional<int> IndexOf(const Labels& labels, const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (*text == labels[i]) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<int> ProfileIndexOf(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < usb::kProfiles.size(); ++i) {
    if (*text == usb::kProfiles[i].entry) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

UsbSettings UsbSettingsAsRead(const usb::ConfigSelection& selection) {
  UsbSettings settings;
  settings.values[kUsbIp] = TextOrNull(selection.ip);
  settings.values[kUsbSubmask] = TextOrNull(selection.submask);
  settings.values[kUsbGateway] = TextOrNull(selection.gateway);
  settings.values[kUsbDhcp] = EntryOrNull(usb::kDhcpLabels, selection.dhcp);
  settings.values[kUsbSpeed] = EntryOrNull(usb::kEthernetSpeedLabels, selection.ethernet_speed);
  settings.values[kUsbProfile] = ProfileOrNull(selection.profile);
  return settings;
}

UsbSettings UsbSettingsAsWritten(const usb::ConfigSelection& selection) {
  UsbSettings settings = UsbSettingsAsRead(selection);
  if (selection.dhcp != usb::kDhcpOff) {
    settings.values[kUsbIp] = settings.values[kUsbSubmask] = settings.values[kUsbGateway] = std::nullopt;
  }
  return settings;
}

UsbResult UsbResultOf(const usb::WriteResult& result) {
  UsbResult recorded;
  for (std::size_t i = 0; i < result.settings.size(); ++i) {
    switch (result.settings[i]) {
      case usb::SettingOutcome::kNotPart:
        recorded.settings[i] = std::nullopt;
        break;
      case usb::SettingOutcome::kWritten:
        recorded.settings[i] = SettingResult::kWritten;
        break;
      case usb::SettingOutcome::kRefused:
        recorded.settings[i] = SettingResult::kRefused;
        break;
      case usb::SettingOutcome::kUnconfirmed:
        recorded.settings[i] = SettingResult::kUnconfirmed;
        break;
      case usb::SettingOutcome::kNotSent:
        recorded.settings[i] = SettingResult::kNotSent;
        break;
    }
  }
  return recorded;
}

std::optional<usb::ConfigSelection> SelectionOf(const UsbSettings& settings) {
  const std::optional<int> dhcp = IndexOf(usb::kDhcpLabels, settings.values[kUsbDhcp]);
  const std::optional<int> speed = IndexOf(usb::kEthernetSpeedLabels, settings.values[kUsbSpeed]);
  const std::optional<int> profile = ProfileIndexOf(settings.values[kUsbProfile]);
  if (!dhcp || !speed || !profile) {
    return std::nullopt;
  }
  usb::ConfigSelection selection;
  selection.ip = settings.values[kUsbIp].value_or("");
  selection.submask = settings.values[kUsbSubmask].value_or("");
  selection.gateway = settings.values[kUsbGateway].value_or("");
  selection.dhcp = *dhcp;
  selection.ethernet_speed = *speed;
  selection.profile = *profile;
  return selection;
}

}  // namespace kt4::journal
