#include "usb/config_check.h"

#include <optional>

namespace kt4::usb {
namespace {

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

}  // namespace

bool IsRefusal(const ConfigProblem& problem) {
  return problem.kind != ConfigProblem::Kind::kUnusable;
}

bool AnyRefusal(const std::vector<ConfigProblem>& problems) {
  for (const ConfigProblem& problem : problems) {
    if (IsRefusal(problem)) {
      return true;
    }
  }
  return false;
}

std::vector<ConfigProblem> CheckConfigSelection(const ConfigSelection& selection) {
  std::vector<ConfigProblem> problems;
  using Kind = ConfigProblem::Kind;
  if (selection.dhcp == kDhcpOff) {
    struct Field {
      Setting setting;
      const std::string* text;
      bool may_be_empty;
    };
    const Field fields[] = {{Setting::kIp, &selection.ip, false},
                            {Setting::kSubmask, &selection.submask, false},
                            {Setting::kGateway, &selection.gateway, true}};
    std::optional<net::Ipv4> values[3];
    bool all_read = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const Field& field = fields[i];
      if (field.text->empty()) {
        if (field.may_be_empty) {
          values[i] = 0;  // no gateway
        } else {
          problems.push_back({field.setting, Kind::kMissing, ""});
        }
      } else if (!(values[i] = net::ParseIpv4(*field.text))) {
        problems.push_back({field.setting, Kind::kNotAnAddress, *field.text});
      }
      all_read = all_read && values[i].has_value();
    }
    if (all_read) {
      for (const net::AddressIssue& issue : net::CheckStaticAddress(*values[0], *values[1], *values[2])) {
        problems.push_back({SettingOf(issue.field), Kind::kUnusable, "", issue.rule});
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

}  // namespace kt4::usb
