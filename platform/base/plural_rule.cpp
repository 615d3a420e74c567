/*
 * Turns the plural expression of a catalog header into a small tree and works it out for a number.
 * FromHeader finds the line, Parse splits it into count and expression, and the nested Parser
 * appends nodes straight into the rule's nodes_, operands before the node that uses them. The root
 * is therefore the last node, which is where Index starts Evaluate. A failure at any step travels
 * up as nullopt: while reading, it discards the rule; while evaluating, it becomes form 0.
 */
#include "platform/base/plural_rule.h"

#include <algorithm>
#include <initializer_list>
#include <span>

namespace kt4 {
namespace {

constexpr std::string_view kHeaderField = "Plural-Forms:";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// A decimal number without sign, as a whole text; nullopt for anything else or one past 64 bits.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because the product would wrap unnoticed. With
    // 1844674407370955161 read so far, a further 5 gives exactly UINT64_MAX and passes; a further
    // 6 makes the limit 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// A recursive-descent reader of the expression, C's precedence from ?: (lowest) to ! (highest). Every
// call that nests (a parenthesis, a branch of ?:, a !) counts against kMaxDepth, and every node's height
// too, so that neither reading nor working out an expression goes deeper than that.
class PluralRule::Parser {
 public:
  // `nodes` must be empty at the start: heights_ grows in step with it and is looked up by the
  // same indexes. The text is only viewed, so it has to outlive the parser, but no node refers to
  // it.
  Parser(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  bool ParseWhole() {
    const std::optional<std::uint32_t> root = Choice(0);
    SkipBlanks();
    // Text left after a complete expression, as in "n 1", fails here. The last test holds the rule
    // Index relies on, that the root is the last node.
    return root.has_value() && at_ == text_.size() && *root + 1 == nodes_.size();
  }

 private:
  // The binary operators by level, lowest precedence first.
  struct Operator {
    std::string_view token;
    Op op;
  };
  static constexpr std::size_t kLevels = 6;

  // The arrays are static so that the returned spans stay valid after the call. The default case
  // is level 5, the tightest binding one, so a new level needs a change to kLevels as well.
  static std::span<const Operator> Level(std::size_t level) {
    static constexpr Operator kOr[] = {{"||", Op::kOr}};
    static constexpr Operator kAnd[] = {{"&&", Op::kAnd}};
    static constexpr Operator kEquality[] = {{"==", Op::kEqual}, {"!=", Op::kNotEqual}};
    static constexpr Operator kRelation[] = {
        {"<=", Op::kLessEqual}, {">=", Op::kGreaterEqual}, {"<", Op::kLess}, {">", Op::kGreater}};
    static constexpr Operator kSum[] = {{"+", Op::kAdd}, {"-", Op::kSub}};
    static constexpr Operator kProduct[] = {{"*", Op::kMul}, {"/", Op::kDiv}, {"%", Op::kMod}};
    switch (level) {
      case 0:
        return kOr;
      case 1:
        return kAnd;
      case 2:
        return kEquality;
      case 3:
        return kRelation;
      case 4:
        return kSum;
      default:
        return kProduct;
    }
  }

  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) {
      ++at_;
    }
  }

  // Blanks before the token stay skipped even when it doesn't match, which is harmless since they
  // mean nothing between tokens.
  bool Take(std::string_view token) {
    SkipBlanks();
    if (text_.substr(at_).starts_with(token)) {
      at_ += token.size();
      return true;
    }
    return false;
  }

  // A new node over `operands`; nullopt past kMaxNodes or kMaxDepth.
  std::optional<std::uint32_t> Add(Op op, std::uint64_t value,
                                   std::initializer_list<std::uint32_t> operands) {
    if (nodes_.size() >= kMaxNodes) {
      return std::nullopt;
    }
    Node node{op, value, {}};
    std::size_t height = 1;
    std::size_t i = 0;
    for (std::uint32_t operand : operands) {
      node.operands[i++] = operand;
      // A leaf has height 1 and a parent is one above its tallest operand. This bounds what the
      // depth argument doesn't see: "n+1+1+1" is read in a loop at one depth, yet each + puts
      // another level on the tree that Evaluate must descend. Such a chain may hold 31 operators,
      // height 32, and no more.
      height = std::max(height, heights_[operand] + 1);
    }
    if (height > kMaxDepth) {
      return std::nullopt;
    }
    nodes_.push_back(node);
    heights_.push_back(height);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  std::optional<std::uint32_t> Choice(std::size_t depth) {
    if (depth > kMaxDepth) {
      return std::nullopt;
    }
    const std::optional<std::uint32_t> condition = Binary(0, depth);
    if (!condition || !Take("?")) {
      // Without a "?" the condition is the whole result, and a failed condition passes through the
      // same way.
      return condition;
    }
    const std::optional<std::uint32_t> yes = Choice(depth + 1);
    if (!yes || !Take(":")) {
      return std::nullopt;
    }
    // Reading the last branch with Choice groups to the right, as C does: "a ? b : c ? d : e" is a
    // ? b : (c ? d : e). Each link of such a chain costs one depth level.
    const std::optional<std::uint32_t> no = Choice(depth + 1);
    if (!no) {
      return std::nullopt;
    }
    return Add(Op::kChoice, 0, {*condition, *yes, *no});
  }

  // Reads operands of the next tighter level and joins them while an operator of this level
  // follows; any other operator is left for a caller with a looser level. "n%10==1" gives nodes n,
  // 10, % over 0 and 1, 1, and == over 2 and 3.
  std::optional<std::uint32_t> Binary(std::size_t level, std::size_t depth) {
    auto operand = [&] { return level + 1 < kLevels ? Binary(level + 1, depth) : Unary(depth); };
    std::optional<std::uint32_t> left = operand();
    while (left) {
      SkipBlanks();
      const std::span<const Operator> operators = Level(level);
      // In each level the longer operator comes first: "<=" before "<".
      const auto found = std::find_if(operators.begin(), operators.end(), [&](const Operator& o) {
        return text_.substr(at_).starts_with(o.token);
      });
      if (found == operators.end()) {
        return left;
      }
      at_ += found->token.size();
      const std::optional<std::uint32_t> right = operand();
      if (!right) {
        return std::nullopt;
      }
      // The result becomes the left operand of the next round, so equal levels group to the left:
      // "n-2-1" is (n-2)-1.
      left = Add(found->op, 0, {*left, *right});
    }
    return left;
  }

  std::optional<std::uint32_t> Unary(std::size_t depth) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '!' && !text_.substr(at_).starts_with("!=")) {
      ++at_;
      // Unary doesn't test its own depth, so a run of "!" has to be stopped here; parentheses are
      // stopped by Choice.
      if (depth + 1 > kMaxDepth) {
        return std::nullopt;
      }
      const std::optional<std::uint32_t> operand = Unary(depth + 1);
      return operand ? Add(Op::kNot, 0, {*operand}) : std::nullopt;
    }
    if (Take("(")) {
      const std::optional<std::uint32_t> inner = Choice(depth + 1);
      return inner && Take(")") ? inner : std::nullopt;
    }
    if (Take("n")) {
      return Add(Op::kN, 0, {});
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    // With no digit at this place the slice is empty and Decimal refuses it, which is how a
    // missing operand, as in "n+", ends the reading.
    const std::optional<std::uint64_t> number = Decimal(text_.substr(start, at_ - start));
    return number ? Add(Op::kNumber, *number, {}) : std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Node>& nodes_;
  std::vector<std::size_t> heights_;  // by node
};

std::optional<PluralRule> PluralRule::FromHeader(std::string_view header) {
  for (std::size_t start = 0; start < header.size();) {
    // Without a further newline, find gives npos and min turns it into the header's end, so the
    // last line needs no terminator.
    const std::size_t end = std::min(header.find('\n', start), header.size());
    const std::string_view line = header.substr(start, end - start);
    if (line.starts_with(kHeaderField)) {
      return Parse(line.substr(kHeaderField.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<PluralRule> PluralRule::Parse(std::string_view value) {
  std::optional<std::uint64_t> count;
  std::optional<std::string_view> expression;
  // The part after a final ";" is empty and matches neither field. If a field occurs twice, the
  // later one counts.
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    const std::string_view part = Trimmed(value.substr(start, end - start));
    if (part.starts_with("nplurals=")) {
      count = Decimal(Trimmed(part.substr(9)));
    } else if (part.starts_with("plural=")) {
      expression = part.substr(7);
    }
    start = end + 1;
  }
  if (!count || *count == 0 || *count > kMaxForms || !expression) {
    return std::nullopt;
  }
  PluralRule rule;
  rule.count_ = static_cast<std::size_t>(*count);
  if (!Parser(*expression, rule.nodes_).ParseWhole()) {
    return std::nullopt;
  }
  return rule;
}

PluralRule PluralRule::English() {
  PluralRule rule;
  // The default count_ of 2 goes with these nodes: 1 gives 1 != 1, form 0, while 0 and 5 give form
  // 1.
  rule.nodes_ = {{Op::kN, 0, {}}, {Op::kNumber, 1, {}}, {Op::kNotEqual, 0, {0, 1}}};
  return rule;
}

std::size_t PluralRule::Index(std::uint64_t n) const {
  if (nodes_.empty()) {
    return 0;
  }
  const std::optional<std::uint64_t> value = Evaluate(static_cast<std::uint32_t>(nodes_.size() - 1), n);
  // Compared at 64 bits before narrowing. For "n-1" and n = 0 the value wraps to UINT64_MAX, which
  // is no form, so the answer is 0.
  return value && *value < count_ ? static_cast<std::size_t>(*value) : 0;
}

std::optional<std::uint64_t> PluralRule::Evaluate(std::uint32_t index, std::uint64_t n) const {
  const Node& node = nodes_[index];
  auto operand = [&](std::size_t i) { return Evaluate(node.operands[i], n); };
  switch (node.op) {
    case Op::kN:
      return n;
    case Op::kNumber:
      return node.value;
    case Op::kNot: {
      const std::optional<std::uint64_t> a = operand(0);
      return a ? std::optional<std::uint64_t>(*a == 0) : std::nullopt;
    }
    case Op::kAnd:
    case Op::kOr: {
      const std::optional<std::uint64_t> a = operand(0);
      if (!a) {
        return std::nullopt;
      }
      // True for || with a nonzero left side and for && with a zero one. Skipping the right side
      // matters: "n != 0 && 10 % n == 0" has a value for n = 0 instead of failing on the
      // remainder.
      if ((*a != 0) == (node.op == Op::kOr)) {
        return node.op == Op::kOr ? 1 : 0;  // decided by the left side alone, as in C
      }
      const std::optional<std::uint64_t> b = operand(1);
      return b ? std::optional<std::uint64_t>(*b != 0) : std::nullopt;
    }
    case Op::kChoice: {
      const std::optional<std::uint64_t> condition = operand(0);
      // Only the chosen branch is worked out, so a division by zero in the other one does no harm.
      return condition ? operand(*condition != 0 ? 1 : 2) : std::nullopt;
    }
    default:
      break;
  }
  // The remaining operators all take two operands and need both values, so a failure on either
  // side fails the node.
  const std::optional<std::uint64_t> a = operand(0);
  const std::optional<std::uint64_t> b = operand(1);
  if (!a || !b) {
    return std::nullopt;
  }
  switch (node.op) {
    case Op::kMul:
      return *a * *b;
    case Op::kDiv:
      return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a / *b);
    case Op::kMod:
      return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a % *b);
    case Op::kAdd:
      return *a + *b;
    case Op::kSub:
      return *a - *b;
    case Op::kLess:
      return *a < *b;
    case Op::kLessEqual:
      return *a <= *b;
    case Op::kGreater:
      return *a > *b;
    case Op::kGreaterEqual:
      return *a >= *b;
    case Op::kEqual:
      return *a == *b;
    case Op::kNotEqual:
      return *a != *b;
    default:
      return std::nullopt;
  }
}

}  // namespace kt4
