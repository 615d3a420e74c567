// Feeds arbitrary bytes to the journal's line reader, as one line and as a whole journal file (and as
// its older file). Whatever the reader takes must survive being written again: an entry passes
// IsRecordable, its line is one line of valid UTF-8, and parsed again it is the same entry; likewise an
// outcome. Every change of a history has the outcome of its own road, and its history row is one JSON
// object of valid UTF-8 with exactly the nine keys, in their order. A broken property traps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/checks.h"
#include "journal/entry.h"
#include "journal/journal.h"
#include "journal/json.h"

namespace {

using kt4::fuzz::Require;
using namespace kt4::journal;

constexpr std::array<const char*, 9> kRowKeys = {"id",   "time",   "program", "road",  "mac",
                                                 "port", "before", "after",   "result"};

std::string_view WithoutLineEnd(const std::string& line) {
  Require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
  Require(kt4::journal::json::IsUtf8(line));
  return std::string_view(line).substr(0, line.size() - 1);
}

void CheckEntry(const Entry& entry) {
  Require(IsRecordable(entry));
  const std::string line = EncodeEntry(entry);
  const ParsedLine again = ParseLine(WithoutLineEnd(line));
  Require(std::holds_alternative<Entry>(again) && std::get<Entry>(again) == entry);
}

void CheckOutcome(const OutcomeLine& outcome) {
  Require(IsValidId(outcome.id));
  const std::string line = EncodeOutcome(outcome.id, outcome.outcome);
  const ParsedLine again = ParseLine(WithoutLineEnd(line));
  Require(std::holds_alternative<OutcomeLine>(again) && std::get<OutcomeLine>(again) == outcome);
}

void CheckRow(const Change& change) {
  CheckEntry(change.entry);
  if (change.outcome) {
    Require(std::holds_alternative<NetworkResult>(*change.outcome) ==
            (change.entry.road() == Road::kNetwork));
  }
  const std::string row = ChangeJson(change);
  Require(row.find('\n') == std::string::npos && kt4::journal::json::IsUtf8(row));
  const std::optional<kt4::journal::json::Value> value = kt4::journal::json::Parse(row);
  Require(value && value->kind == kt4::journal::json::Value::Kind::kObject &&
          value->members.size() == kRowKeys.size());
  for (std::size_t i = 0; i < kRowKeys.size(); ++i) {
    Require(value->members[i].key == kRowKeys[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ParsedLine parsed = ParseLine(bytes);
  if (const auto* entry = std::get_if<Entry>(&parsed)) {
    CheckEntry(*entry);
  } else if (const auto* outcome = std::get_if<OutcomeLine>(&parsed)) {
    CheckOutcome(*outcome);
  }

  const History history = HistoryOfTexts(bytes, bytes);
  Require(history.damage.size() <= kMaxDamageListed && history.damage.size() <= history.damaged_lines);
  for (const Damage& damage : history.damage) {
    Require(damage.line >= 1 && damage.line <= size + 1);
  }
  for (const Change& change : history.changes) {
    CheckRow(change);
  }
  return 0;
}
