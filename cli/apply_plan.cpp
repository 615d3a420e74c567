#include "cli/apply_plan.h"

#include <algorithm>

#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

constexpr const char* kNotFoundText = TrMark("no converter with this MAC answered the search");
constexpr const char* kUnchangedText = TrMark("it reports these settings already");

// A dry run's row of a converter that answered: unchanged, or the settings that differ.
PlannedResult Compared(std::size_t index, const ApplyRow& row, const AddpDevice& device) {
  const std::vector<std::string> differing = DifferingSettings(row, device);
  std::string message = differing.empty() ? Tr(kUnchangedText) : Tr("differs: ");
  for (std::size_t d = 0; d < differing.size(); ++d) {
    message += (d == 0 ? "" : ", ") + differing[d];
  }
  return {index, differing.empty() ? "unchanged" : "change", message,
          Cell::Text(ReportedSettingsText(device))};
}

}  // namespace

std::vector<RowCheck> CheckApplyRows(std::vector<ApplyRow>& rows, bool force) {
  std::vector<RowCheck> checks(rows.size());
  std::vector<bool> valid(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    valid[i] = rows[i].invalid.empty();
  }
  MarkRepeatedMacs(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ApplyRow& row = rows[i];
    RowCheck& check = checks[i];
    check.repeated = valid[i] && !row.invalid.empty();
    if (!row.invalid.empty()) {
      check.invalid = row.invalid;
    } else {
      check.issues = DescribeIssues(row);
      for (std::size_t k = 0; k < check.issues.size() && !force; ++k) {
        check.invalid += (k == 0 ? "" : "; ") + check.issues[k];
      }
    }
    // A repeated MAC waits for the search: its reason says whether two converters answer with it.
    check.told = !check.invalid.empty() && !check.repeated;
  }
  return checks;
}

std::size_t InvalidCount(const std::vector<RowCheck>& checks) {
  return static_cast<std::size_t>(std::count_if(
      checks.begin(), checks.end(), [](const RowCheck& check) { return !check.invalid.empty(); }));
}

std::set<Mac> WantedMacs(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks) {
  std::set<Mac> wanted;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (checks[i].invalid.empty() || checks[i].repeated) {
      wanted.insert(rows[i].mac);
    }
  }
  return wanted;
}

bool SearchesFirst(const std::vector<RowCheck>& checks, bool dry_run, bool resend) {
  const bool any_repeated =
      std::any_of(checks.begin(), checks.end(), [](const RowCheck& check) { return check.repeated; });
  return !resend && (dry_run || InvalidCount(checks) == 0 || any_repeated);
}

void MarkTwins(const std::vector<ApplyRow>& rows, const std::map<Mac, std::string>& twins,
               std::vector<RowCheck>& checks) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto twin = rows[i].mac_read ? twins.find(rows[i].mac) : twins.end();
    if (twin == twins.end()) {
      continue;
    }
    // One more reason in the row's list of them, which "; " parts as it parts the others.
    const std::string reason =
        TrFill("two converters answer with this MAC: a request would reach both (%s)", {twin->second});
    if (checks[i].invalid.empty()) {
      checks[i].invalid = reason;
    } else if (checks[i].repeated) {
      checks[i].invalid += "; " + reason;
    }
  }
}

ApplyPlan PlanApply(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks,
                    const HeardSite& site, bool dry_run, bool resend) {
  ApplyPlan plan;
  plan.invalid = InvalidCount(checks);
  plan.current.assign(rows.size(), Cell::Null());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ApplyRow& row = rows[i];
    if (!checks[i].invalid.empty()) {
      if (dry_run || plan.invalid > 0) {
        plan.settled.push_back({i, "invalid", checks[i].invalid, Cell::Null()});
      }
      continue;
    }
    if (plan.invalid > 0 && !dry_run) {
      continue;  // nothing of a file with invalid rows is sent
    }
    if (resend) {
      plan.to_send.push_back(i);
      continue;
    }
    const HeardConverter* converter = site.Find(row.mac);
    if (converter == nullptr) {
      plan.settled.push_back({i, "not found", Tr(kNotFoundText), Cell::Null()});
      continue;
    }
    if (dry_run) {
      ++plan.found;
      plan.settled.push_back(Compared(i, row, converter->device));
      continue;
    }
    plan.current[i] = Cell::Text(ReportedSettingsText(converter->device));
    if (DifferingSettings(row, converter->device).empty()) {
      plan.settled.push_back({i, "unchanged", Tr(kUnchangedText), plan.current[i]});
    } else {
      plan.to_send.push_back(i);
    }
  }
  return plan;
}

addp::BatchRequest ApplyRequest(const ApplyRow& row, bool resend) {
  addp::BatchRequest request{row.dhcp ? addp::BatchOperation::kSetDhcp : addp::BatchOperation::kSetNetwork,
                             row.mac};
  request.ip = row.ip;
  request.netmask = row.mask;
  request.gateway = row.gateway;
  request.dhcp = 1;
  request.check_twins = resend;
  return request;
}

std::string DoneMessage(const ApplyRow& row) {
  if (row.dhcp) {
    return "";
  }
  return TrFill("%s mask %s gateway %s",
                {AddpFormatIpv4(row.ip), AddpFormatIpv4(row.mask), AddpFormatIpv4(row.gateway)});
}

std::vector<Column> ApplyResultColumns(OutputFormat format, bool dry_run) {
  if (format == OutputFormat::kTable && dry_run) {
    return {{"line", TrMark("LINE")},       {"mac", TrMark("MAC")}, {"result", TrMark("RESULT")},
            {"current", TrMark("CURRENT")}, {"new", TrMark("NEW")}, {"message", TrMark("MESSAGE")}};
  }
  if (format == OutputFormat::kTable) {
    return {{"line", TrMark("LINE"), 5},
            {"mac", TrMark("MAC"), 17},
            {"mode", TrMark("MODE"), 6},
            {"result", TrMark("RESULT"), 9},
            {"message", TrMark("MESSAGE")}};
  }
  return {{"line", TrMark("LINE")},     {"mac", TrMark("MAC")},         {"mode", TrMark("MODE")},
          {"result", TrMark("RESULT")}, {"message", TrMark("MESSAGE")}, {"current", TrMark("CURRENT")},
          {"new", TrMark("NEW")}};
}

std::vector<Cell> ApplyResultRow(const ApplyRow& row, const char* result, const std::string& message,
                                 Cell current, OutputFormat format, bool dry_run) {
  Cell line = Cell::Number(row.line);
  // A MAC that cannot be a converter's is still the row's: shown as the file gives it.
  Cell mac = row.mac_read                ? Cell::Text(MacText(row.mac))
             : !row.unusable_mac.empty() ? Cell::Text(row.unusable_mac)
                                         : Cell::Null();
  Cell mode = row.invalid.empty() ? Cell::Text(row.dhcp ? "dhcp" : "static") : Cell::Null();
  Cell wanted = row.invalid.empty() ? Cell::Text(RowSettingsText(row)) : Cell::Null();
  if (format == OutputFormat::kTable && dry_run) {
    return {line, mac, Cell::Text(result), current, wanted, Cell::Text(message)};
  }
  if (format == OutputFormat::kTable) {
    return {line, mac, mode, Cell::Text(result), Cell::Text(message)};
  }
  return {line, mac, mode, Cell::Text(result), Cell::Text(message), current, wanted};
}

}  // namespace kt4::cli
