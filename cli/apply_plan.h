// kt4ctl apply's plan, without sockets: the rows of a site file and what a search heard in, the rows to
// send and the result rows out. apply.cpp runs it: it prints what the plan says, searches and sends.
//
// The plan goes in three steps, as apply does:
//   1. CheckApplyRows: every row checked before anything is asked or sent (its fields, a MAC that an
//      earlier row names, addresses that cannot work unless --force).
//   2. After the search, MarkTwins: a row whose MAC two converters answer with cannot be applied.
//   3. PlanApply: what each row comes to (invalid, not found, unchanged, change) and which rows are sent.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "addp/batch.h"
#include "cli/apply_file.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/site.h"

namespace kt4::cli {

// What the check of a row found.
struct RowCheck {
  // Why the row cannot be applied; empty when it can.
  std::string invalid;
  // The row was valid but for naming a MAC that an earlier row names: its reason waits for the search,
  // which tells whether two converters answer with that MAC.
  bool repeated = false;
  // The rules its static addresses break, a line each ("ip 127.0.0.1: ..."): with --force warnings,
  // without it the reason that the row is invalid.
  std::vector<std::string> issues;
  // Its reason was told when the row was checked (apply prints it then); the others are told after the
  // search.
  bool told = false;
};

// Step 1: marks the rows that name a MAC twice (see MarkRepeatedMacs), then checks each.
std::vector<RowCheck> CheckApplyRows(std::vector<ApplyRow>& rows, bool force);

// How many rows cannot be applied.
std::size_t InvalidCount(const std::vector<RowCheck>& checks);

// The MACs the search must hear: those of the rows that can be applied, and of the repeated ones (to tell
// whether two converters answer with them).
std::set<Mac> WantedMacs(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks);

// Whether apply searches at all: not with --resend, nor for a file that is refused anyway (unless it names
// a MAC twice, when the search tells whether two converters answer with it); always for a dry run.
bool SearchesFirst(const std::vector<RowCheck>& checks, bool dry_run, bool resend);

// Step 2: `twins` are the MACs that two converters answer with, and their addresses.
void MarkTwins(const std::vector<ApplyRow>& rows, const std::map<Mac, std::string>& twins,
               std::vector<RowCheck>& checks);

// A result row that is known before anything is sent.
struct PlannedResult {
  std::size_t row;     // its place in the file's rows
  const char* result;  // "invalid", "not found", "unchanged" or, in a dry run, "change"
  std::string message;
  Cell current;  // what its converter reports; nothing when none was heard
};

struct ApplyPlan {
  std::size_t invalid = 0;  // rows that cannot be applied: then nothing is sent
  std::size_t found = 0;    // a dry run's rows whose converter answered the search
  // The result rows known before anything is sent, in the file's order: with invalid rows (not in a dry
  // run) those rows alone; in a dry run every row; otherwise the unchanged and not found rows.
  std::vector<PlannedResult> settled;
  // The rows to send, in the file's order: those that differ, or with --resend every one.
  std::vector<std::size_t> to_send;
  // By row: what its converter reports, for the result line of a row sent; nothing with --resend.
  std::vector<Cell> current;
};

// Step 3. `site` is what the search heard (empty when it did not run).
ApplyPlan PlanApply(const std::vector<ApplyRow>& rows, const std::vector<RowCheck>& checks,
                    const HeardSite& site, bool dry_run, bool resend);

// The request for a row. With --resend nothing has told two converters with one MAC apart yet: the
// request's answers do, and say that it reached both.
addp::BatchRequest ApplyRequest(const ApplyRow& row, bool resend);

// The message of a row that was done: what a static row set ("10.0.0.5 mask 255.0.0.0 gateway 10.0.0.1").
std::string DoneMessage(const ApplyRow& row);

// One result line per row of the file. JSON and CSV carry what the converter reported (current) beside
// what the row asks for (new); a table keeps a line short: a run streams with fixed widths, a dry run
// shows the two side by side, aligned.
std::vector<Column> ApplyResultColumns(OutputFormat format, bool dry_run);
std::vector<Cell> ApplyResultRow(const ApplyRow& row, const char* result, const std::string& message,
                                 Cell current, OutputFormat format, bool dry_run);

}  // namespace kt4::cli
