/*
 * Checks a configuration before it is written to the converter, whether it comes from the dialog's
 * selection or from a loaded file. Both routes end in the same rules: a file's lines are first
 * turned into a selection, which then goes through the selection check. Problems are returned as a
 * list rather than stopping at the first, and a caller can ask whether that list holds a refusal
 * or only doubts about usable text.
 */
#include "usb/config_check.h"

#include <algorithm>
#include <optional>

namespace kt4::usb {
namespace {

using Kind = ConfigProblem::Kind;

Setting SettingOf(net::AddressField field) {
  switch (field) {
    case net::AddressField::kIp:
      return Setting::kIp;
    case net::AddressField::kMask:
      return Setting::kSubmask;
    case net::AddressField::kGateway:
      break;
  }
  return Setting::kGateway;
}

// The entry whose text is exactly `text`, or -1.
template <typename EntryText>
int EntryOf(std::string_view text, std::size_t entries, EntryText entry_text) {
  // The comparison is exact, so "on" does not match "On". Profiles are matched by their file name:
  // "PP Server" gives 9, "PPP Server" gives -1.
  for (std::size_t i = 0; i < entries; ++i) {
    if (text == entry_text(i)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// Every kind except kUnusable refuses, so a kind added later counts as a refusal unless it is
// excluded here.
bool IsRefusal(const ConfigProblem& problem) {
  return problem.kind != ConfigProblem::Kind::kUnusable;
}

bool AnyRefusal(const std::vector<ConfigProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(), IsRefusal);
}

// The address texts are examined only when DHCP is off, the one case in which BuildSetLines sends
// them.
std::vector<ConfigProblem> CheckConfigSelection(const ConfigSelection& selection) {
  std::vector<ConfigProblem> problems;
  if (selection.dhcp == kDhcpOff) {
    struct Field {
      Setting setting;
      const std::string* text;
      bool may_be_empty;
    };
    // The order must follow Setting's first three values, because the issue loop below uses a
    // setting as an index into this array.
    const Field fields[] = {{Setting::kIp, &selection.ip, false},
                            {Setting::kSubmask, &selection.submask, false},
                            {Setting::kGateway, &selection.gateway, true}};
    std::optional<net::Ipv4> values[3];
    bool all_read = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const Field& field = fields[i];
      if (field.text->empty()) {
        if (field.may_be_empty) {
          // A zero counts as a value read, so an empty gateway does not prevent the joint check
          // below.
          values[i] = 0;  // no gateway
        } else {
          problems.push_back({field.setting, Kind::kMissing, ""});
        }
      } else if (!(values[i] = net::ParseIpv4(*field.text))) {
        problems.push_back({field.setting, Kind::kNotAnAddress, *field.text});
      }
      // One missing or malformed address skips the joint check, which dereferences all three
      // values.
      all_read = all_read && values[i].has_value();
    }
    if (all_read) {
      for (const net::AddressIssue& issue : net::CheckStaticAddress(*values[0], *values[1], *values[2])) {
        const Setting setting = SettingOf(issue.field);
        problems.push_back(
            {setting, Kind::kUnusable, *fields[static_cast<std::size_t>(setting)].text, issue.rule});
      }
    }
  } else if (selection.dhcp != kDhcpOn) {
    problems.push_back({Setting::kDhcp, Kind::kMissing, ""});
  }
  auto chosen = [](int entry, std::size_t entries) {
    return entry >= 0 && static_cast<std::size_t>(entry) < entries;
  };
  if (!chosen(selection.ethernet_speed, kEthernetSpeedLabels.size())) {
    problems.push_back({Setting::kEthernetSpeed, Kind::kMissing, ""});
  }
  if (!chosen(selection.profile, kProfiles.size())) {
    problems.push_back({Setting::kProfile, Kind::kMissing, ""});
  }
  return problems;
}

// Text that can't be used never enters the selection: a bad address stays empty and an unknown
// choice becomes -1.
LoadedConfig SelectionFromFile(const ConfigFileLines& lines) {
  LoadedConfig loaded;
  ConfigSelection& selection = loaded.selection;
  std::vector<ConfigProblem> found;
  auto line = [&](Setting setting) -> const std::optional<std::string>& {
    return lines[static_cast<std::size_t>(setting)];
  };

  std::string* addresses[] = {&selection.ip, &selection.submask, &selection.gateway};
  for (Setting setting : {Setting::kIp, Setting::kSubmask, Setting::kGateway}) {
    const std::optional<std::string>& text = line(setting);
    if (!text) {
      // An absent line is reported whatever the DHCP mode; a present but empty one is left to
      // CheckConfigSelection, which objects only if DHCP is off and the field is required.
      found.push_back({setting, Kind::kMissing, ""});
    } else if (!text->empty()) {
      if (net::ParseIpv4(*text)) {
        *addresses[static_cast<std::size_t>(setting)] = *text;
      } else {
        found.push_back({setting, Kind::kNotAnAddress, *text});
      }
    }
  }

  struct List {
    Setting setting;
    int* entry;
    std::size_t entries;
    std::string (*entry_text)(std::size_t);
  };
  const List lists[] = {
      {Setting::kDhcp, &selection.dhcp, kDhcpLabels.size(),
       [](std::size_t i) { return std::string(kDhcpLabels[i]); }},
      {Setting::kEthernetSpeed, &selection.ethernet_speed, kEthernetSpeedLabels.size(),
       [](std::size_t i) { return std::string(kEthernetSpeedLabels[i]); }},
      {Setting::kProfile, &selection.profile, kProfiles.size(),
       [](std::size_t i) { return GetProfileDisplayName(static_cast<int>(i)); }},
  };
  for (const List& list : lists) {
    const std::optional<std::string>& text = line(list.setting);
    *list.entry = text ? EntryOf(*text, list.entries, list.entry_text) : -1;
    if (!text || text->empty()) {
      found.push_back({list.setting, Kind::kMissing, ""});
    } else if (*list.entry < 0) {
      found.push_back({list.setting, Kind::kUnknownChoice, *text});
    }
  }

  // What the write itself would refuse or question, for the settings the file has not already spoilt.
  const std::vector<ConfigProblem> from_file = found;
  for (ConfigProblem& problem : CheckConfigSelection(selection)) {
    auto named = [&](const ConfigProblem& other) { return other.setting == problem.setting; };
    // A malformed ip line left selection.ip empty, so the check would also call it missing; this
    // drops that second report. Comparing with the copy, not the growing list, keeps several
    // issues the check itself raises for one setting.
    if (std::none_of(from_file.begin(), from_file.end(), named)) {
      found.push_back(std::move(problem));
    }
  }
  // Regroups the problems in kSettings' order, keeping their order of discovery within a setting.
  for (Setting setting : kSettings) {
    for (ConfigProblem& problem : found) {
      if (problem.setting == setting) {
        loaded.problems.push_back(std::move(problem));
      }
    }
  }
  return loaded;
}

}  // namespace kt4::usb
