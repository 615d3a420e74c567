/*
 * Translates between a USB selection, which names its choices by index into label tables, and the
 * journal's settings, which hold the texts themselves. Recording looks the text up by index;
 * SelectionOf searches the same tables for the text to get the index back. Reordering a table
 * therefore leaves old records readable, but rewording a label makes the records that hold the old
 * text impossible to turn into a selection.
 */
#include "journal/usb/record.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kt4::journal {

namespace {

// An empty text means no value, which undo planning then sees as missing.
std::optional<std::string> TextOrNull(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The text of labels[index] (through `text`: a profile's entry), or null when the index is none of them.
template <typename Labels, typename Text = std::identity>
std::optional<std::string> EntryOrNull(const Labels& labels, int index, Text text = {}) {
  // For a table of three labels, 0 to 2 give a text, while -1 and 3 give null.
  if (index < 0 || static_cast<std::size_t>(index) >= labels.size()) {
    return std::nullopt;
  }
  // std::invoke reads a field when `text` is a member pointer such as &usb::Profile::entry, and
  // returns the label itself with std::identity, so one template serves both kinds of table.
  return std::string(std::invoke(text, labels[static_cast<std::size_t>(index)]));
}

// The index whose text (through `text`) is `wanted`; null for a null or unknown text.
template <typename Labels, typename Text = std::identity>
std::optional<int> IndexOf(const Labels& labels, const std::optional<std::string>& wanted, Text text = {}) {
  if (!wanted) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The match is exact, case included, and the first of two equal texts would win.
    if (*wanted == std::invoke(text, labels[i])) {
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
  settings.values[kUsbProfile] = EntryOrNull(usb::kProfiles, selection.profile, &usb::Profile::entry);
  return settings;
}

UsbSettings UsbSettingsAsWritten(const usb::ConfigSelection& selection) {
  UsbSettings settings = UsbSettingsAsRead(selection);
  // Any choice but kDhcpOff drops the addresses, an index outside the table too, so that the
  // record does not show addresses as written when they had no part in the write.
  if (selection.dhcp != usb::kDhcpOff) {
    settings.values[kUsbIp] = settings.values[kUsbSubmask] = settings.values[kUsbGateway] = std::nullopt;
  }
  return settings;
}

UsbResult UsbResultOf(const usb::WriteResult& result) {
  UsbResult recorded;
  // Outcomes are carried over by position, so both arrays must list the settings in the same
  // order.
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
  const std::optional<int> profile =
      IndexOf(usb::kProfiles, settings.values[kUsbProfile], &usb::Profile::entry);
  // The three choices have no neutral value to fall back on, so one that is null or unknown
  // refuses the whole selection. Addresses may be null and become empty texts, the reverse of
  // TextOrNull.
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
