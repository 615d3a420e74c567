/*
 * Writes text as JSON string literals and reads a single JSON value back, with Utf8SequenceLength
 * deciding in both directions which bytes are well-formed. Parse sets up a Reader, whose functions
 * share one cursor: the functions for objects, arrays and strings start with it on the opening
 * character and leave it just past the closing one. ReadValue chooses the function by the next
 * character, and containers call it again one level deeper. A failure travels up as nullopt or
 * false through each caller, so a text with a fault in it yields no partial value.
 */
#include "journal/json.h"

#include <cstdint>
#include <cstdio>
#include <set>

#include "platform/base/cp1250.h"

namespace kt4::journal::json {

namespace {

// The lead byte tells the length and carries the top bits; each byte after it carries six more.
// U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the next six bits are 0x02, the last six 0x2C. There
// is no range check here: ReadUnicodeEscape lets no surrogate through, and its largest result is
// U+10FFFF.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A recursive-descent reader over one text; every step checks the end first.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> Whole() {
    std::optional<Value> value = ReadValue(0);
    SkipBlanks();
    // Anything but blanks after the value fails the whole text, so "{} {}" is refused although its
    // first value is complete.
    if (!value || at_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  // Needs AtEnd() to be false: string_view's index operator does no bounds check.
  char Peek() const { return text_[at_]; }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) {
      ++at_;
    }
  }

  bool Take(std::string_view word) {
    // substr shortens itself near the end of the text, so a cut word such as "nul" compares
    // unequal instead of reading past the end. The cursor moves on a match alone.
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // `depth` counts the containers already open around this value. With kMaxDepth at 8, eight
  // nested arrays are read and the ninth '[' arrives with depth 8 and fails, which also bounds the
  // recursion on the stack.
  std::optional<Value> ReadValue(int depth) {
    SkipBlanks();
    if (AtEnd()) {
      return std::nullopt;
    }
    Value value;
    switch (Peek()) {
      case '{':
        return depth < kMaxDepth ? ReadObject(depth + 1) : std::nullopt;
      case '[':
        return depth < kMaxDepth ? ReadArray(depth + 1) : std::nullopt;
      case '"':
        value.kind = Value::Kind::kString;
        if (!ReadString(&value.text)) {
          return std::nullopt;
        }
        return value;
      case 'n':
        value.kind = Value::Kind::kNull;
        // Take does not look at what follows the word: "nullx" passes here and fails in the
        // caller, which finds neither a separator, a closing bracket nor the end.
        return Take("null") ? std::optional<Value>(std::move(value)) : std::nullopt;
      case 't':
        value.kind = Value::Kind::kTrue;
        return Take("true") ? std::optional<Value>(std::move(value)) : std::nullopt;
      case 'f':
        value.kind = Value::Kind::kFalse;
        return Take("false") ? std::optional<Value>(std::move(value)) : std::nullopt;
      default:
        return ReadNumber();
    }
  }

  std::optional<Value> ReadObject(int depth) {
    Value object;
    object.kind = Value::Kind::kObject;
    ++at_;  // '{'
    SkipBlanks();
    if (!AtEnd() && Peek() == '}') {
      ++at_;
      return object;
    }
    // A key twice: which one a reader takes is anyone's guess. A journal's objects have up to eight
    // members, looked through; a line of 64 KiB may hold thousands, which a set keeps quadratic time off.
    constexpr std::size_t kLookedThrough = 16;
    std::set<std::string, std::less<>> keys;
    while (true) {
      SkipBlanks();
      Member member;
      // This also refuses a comma before the closing brace: after a comma the loop comes back here
      // and insists on a quote.
      if (AtEnd() || Peek() != '"' || !ReadString(&member.key)) {
        return std::nullopt;
      }
      if (object.members.size() < kLookedThrough) {
        if (object.Find(member.key) != nullptr) {
          return std::nullopt;
        }
      } else {
        // The set is first filled at the 17th member, from the 16 that were compared one by one.
        // From then on each new key is inserted, so it stays complete and this copy happens once
        // per object.
        if (keys.empty()) {
          for (const Member& earlier : object.members) {
            keys.insert(earlier.key);
          }
        }
        if (!keys.insert(member.key).second) {
          return std::nullopt;
        }
      }
      SkipBlanks();
      if (AtEnd() || Peek() != ':') {
        return std::nullopt;
      }
      ++at_;
      // `depth` already includes this object; ReadValue adds one more if the member's value is
      // itself a container.
      std::optional<Value> value = ReadValue(depth);
      if (!value) {
        return std::nullopt;
      }
      member.value = std::move(*value);
      object.members.push_back(std::move(member));
      SkipBlanks();
      if (AtEnd()) {
        return std::nullopt;
      }
      if (Peek() == '}') {
        ++at_;
        return object;
      }
      if (Peek() != ',') {
        return std::nullopt;
      }
      ++at_;
    }
  }

  std::optional<Value> ReadArray(int depth) {
    Value array;
    array.kind = Value::Kind::kArray;
    ++at_;  // '['
    SkipBlanks();
    if (!AtEnd() && Peek() == ']') {
      ++at_;
      return array;
    }
    while (true) {
      // After a comma a value must follow: for "[1,]" the ']' lands in ReadNumber, which finds no
      // digit and fails.
      std::optional<Value> item = ReadValue(depth);
      if (!item) {
        return std::nullopt;
      }
      array.items.push_back(std::move(*item));
      SkipBlanks();
      if (AtEnd()) {
        return std::nullopt;
      }
      if (Peek() == ']') {
        ++at_;
        return array;
      }
      if (Peek() != ',') {
        return std::nullopt;
      }
      ++at_;
    }
  }

  // False when there was no digit at all, which is how "1.", "1e+" and a lone "-" are refused.
  bool Digits() {
    const std::size_t start = at_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      ++at_;
    }
    return at_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<Value> ReadNumber() {
    const std::size_t start = at_;
    if (!AtEnd() && Peek() == '-') {
      ++at_;
    }
    if (AtEnd()) {
      return std::nullopt;
    }
    // A leading zero stands alone. Of "01" only the "0" is taken, and the "1" left over makes the
    // caller fail.
    if (Peek() == '0') {
      ++at_;
    } else if (!Digits()) {
      return std::nullopt;
    }
    if (!AtEnd() && Peek() == '.') {
      ++at_;
      if (!Digits()) {
        return std::nullopt;
      }
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
        ++at_;
      }
      if (!Digits()) {
        return std::nullopt;
      }
    }
    Value number;
    number.kind = Value::Kind::kNumber;
    // The number is never converted, so no magnitude can overflow and no digits are lost; whoever
    // needs a numeric value has to check its range.
    number.text = std::string(text_.substr(start, at_ - start));
    return number;
  }

  std::optional<char32_t> ReadHex4() {
    // The subtraction cannot wrap as long as at_ does not exceed the size. Checking all four
    // characters here lets the loop index without further tests.
    if (text_.size() - at_ < 4) {
      return std::nullopt;
    }
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // After a backslash and 'u': one code point, a surrogate pair taken whole.
  bool ReadUnicodeEscape(std::string* out) {
    std::optional<char32_t> unit = ReadHex4();
    // A low surrogate cannot come first, so it is refused before the high half is looked for.
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
      return false;
    }
    char32_t code_point = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (!Take("\\u")) {
        return false;
      }
      std::optional<char32_t> low = ReadHex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return false;
      }
      // Each half gives ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200, plus 0x10000,
      // gives U+1F600.
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(*out, code_point);
    return true;
  }

  // Decodes onto the end of `out`, for keys and for values. On false `out` may hold the part read
  // so far, which the callers throw away with the rest.
  bool ReadString(std::string* out) {
    ++at_;  // '"'
    while (!AtEnd()) {
      const auto byte = static_cast<unsigned char>(Peek());
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte < 0x20) {
        return false;  // a control character must be escaped
      }
      if (byte != '\\') {
        // Malformed bytes fail the parse, while AppendString replaces them when writing. A
        // sequence is copied whole, so the loop's next look is again at the start of one.
        const std::size_t length = Utf8SequenceLength(text_, at_);
        if (length == 0) {
          return false;
        }
        out->append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (AtEnd()) {
        return false;
      }
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          *out += escape;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u':
          if (!ReadUnicodeEscape(out)) {
            return false;
          }
          break;
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view text_;
  // Must not pass text_.size(): substr throws beyond it, and the subtraction in ReadHex4 would
  // wrap to a huge number.
  std::size_t at_ = 0;
};

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Taking whole sequences keeps the two-byte C1 controls in one piece, so that they can be
    // recognized and escaped below.
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no well-formed sequence
      ++i;
      continue;
    }
    // Only code points below U+00A0 are escaped, and they take one byte or two (C2 80 to C2 9F); a longer
    // sequence's lead byte (E0 and above) falls to the default below and is copied as it stands.
    const auto lead = static_cast<unsigned char>(text[i]);
    const char32_t code_point =
        length == 2 ? ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) : lead;
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
          // Six characters and the ending zero take seven bytes; code points that get here are at
          // most 0x9F, so four hex digits are enough.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code_point));
          out += escaped;
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
}

// An empty text counts as well-formed.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// The pointer leads into `members` and is good until that vector changes or the value goes away.
// ReadObject relies on this search for its duplicate check among the first members.
const Value* Value::Find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) {
      return &member.value;
    }
  }
  return nullptr;
}

std::optional<Value> Parse(std::string_view text) {
  return Reader(text).Whole();
}

}  // namespace kt4::journal::json
