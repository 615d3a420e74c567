// The small JSON the journal needs, private to journal/: strings written as valid UTF-8 whatever bytes
// they are given, and a strict reader of one value with a bounded depth. No third-party code: a line of
// the journal is read by the rules of RFC 8259 and nothing more lenient.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt4::journal::json {

// Appends `text` as a JSON string literal, quotes included. Bytes that are not well-formed UTF-8 become
// U+FFFD, one for each such byte; quotes and backslashes are escaped, and so are the C0 controls, DEL and
// the C1 controls (U+0080..U+009F), so that no line of the journal can move a terminal that prints it.
void AppendString(std::string& out, std::string_view text);

// True when `text` is well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view text);

// The deepest nesting a journal line is read with: an object holding objects of strings, with room for a
// newer writer's extra members.
inline constexpr int kMaxDepth = 8;

struct Member;

// One parsed value. Numbers keep their text; strings are decoded (valid UTF-8, zero bytes possible).
struct Value {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;             // kString: the decoded text; kNumber: the number as written
  std::vector<Value> items;     // kArray
  std::vector<Member> members;  // kObject, in their order; no key twice

  // The member with this key of an object, or null (also for a value that is no object).
  const Value* Find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

// The one value that `text` holds, blanks (space, tab, carriage return, line feed) around it allowed;
// nullopt when the text is not exactly one JSON value, nests deeper than kMaxDepth, repeats a key in an
// object, or holds a string that is not well-formed UTF-8 or has an escape for half a surrogate pair.
std::optional<Value> Parse(std::string_view text);

}  // namespace kt4::journal::json
