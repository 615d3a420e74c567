// A catalog's rule for counted texts: which of a language's plural forms goes with a number, read from the
// "Plural-Forms: nplurals=N; plural=EXPRESSION;" line of a compiled catalog's header, as gettext reads it.
//
// The expression comes from a file, so it is read and worked out within bounds: C's integer operators
// ! * / % + - < <= > >= == != && || ?: and parentheses over n and decimal literals, at most kMaxDepth
// levels deep and kMaxNodes terms long, and nothing else; arithmetic wraps as unsigned 64-bit numbers do,
// and a division or remainder by zero makes the whole choice form 0. A header without the line, or with a
// line that breaks any of this, gives no rule, and the catalog takes English's (n != 1) instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kt4 {

class PluralRule {
 public:
  // Bounds of what a header may ask for. Real catalogs need 1 to 6 forms and a few levels (Polish: 5).
  static constexpr std::size_t kMaxForms = 16;
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxNodes = 256;

  // The rule of a catalog's header (its whole text); nullopt without a Plural-Forms line or for one that
  // breaks the bounds above, a count of 0 or above kMaxForms, or an expression that is not whole.
  static std::optional<PluralRule> FromHeader(std::string_view header);
  // The rule of one "nplurals=N; plural=EXPRESSION;" text (the line's value); nullopt as above.
  static std::optional<PluralRule> Parse(std::string_view value);
  // English's rule: two forms, the first for 1.
  static PluralRule English();

  // How many forms the language has, from 1 to kMaxForms.
  std::size_t count() const { return count_; }
  // The form for `n`: always below count(). An expression that gives a number past the forms gives form
  // 0, as gettext takes it.
  std::size_t Index(std::uint64_t n) const;

 private:
  enum class Op : std::uint8_t {
    kN,
    kNumber,
    kNot,
    kMul,
    kDiv,
    kMod,
    kAdd,
    kSub,
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual,
    kEqual,
    kNotEqual,
    kAnd,
    kOr,
    kChoice,  // a ? b : c
  };
  struct Node {
    Op op;
    std::uint64_t value = 0;      // kNumber
    std::uint32_t operands[3]{};  // indexes into nodes_, each below this node's own
  };
  class Parser;

  // nullopt for a division by zero on the way.
  std::optional<std::uint64_t> Evaluate(std::uint32_t node, std::uint64_t n) const;

  std::size_t count_ = 2;
  std::vector<Node> nodes_;  // the expression, its root last
};

}  // namespace kt4
