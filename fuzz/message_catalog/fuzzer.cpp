// Feeds arbitrary bytes to MessageCatalog::Parse, the reader of the compiled message catalogs, and to the
// reader of a catalog's plural rule, as a whole header and as the rule's value. Beyond the sanitizers'
// findings it traps when a catalog holds an empty msgid or translation, a msgid with a zero byte, or an
// entry that Find does not give back; when a rule chooses a form at or past its count, or has no form or
// more than it may; and when the lookup of a counted text gives no text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/base/messages.h"
#include "platform/base/plural_rule.h"

namespace {

using kt4::fuzz::Require;

// Numbers that every rule is asked about: the small ones where languages differ, the edges of the
// arithmetic, and one taken from the input.
void CheckRule(const kt4::PluralRule& rule, std::string_view bytes) {
  Require(rule.count() >= 1 && rule.count() <= kt4::PluralRule::kMaxForms);
  std::uint64_t from_input = 0;
  std::memcpy(&from_input, bytes.data(), std::min(bytes.size(), sizeof from_input));
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5},
                          std::uint64_t{12}, std::uint64_t{22}, std::uint64_t{25}, std::uint64_t{111},
                          UINT64_MAX, UINT64_MAX / 2 + 1, from_input}) {
    Require(rule.Index(n) < rule.count());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::optional<kt4::PluralRule> rule = kt4::PluralRule::Parse(bytes)) {
    CheckRule(*rule, bytes);
  }
  if (std::optional<kt4::PluralRule> rule = kt4::PluralRule::FromHeader(bytes)) {
    CheckRule(*rule, bytes);
  }
  const std::optional<kt4::MessageCatalog> catalog = kt4::MessageCatalog::Parse(bytes);
  if (!catalog) {
    return 0;
  }
  CheckRule(catalog->plural_rule(), bytes);
  for (const auto& [msgid, text] : catalog->entries()) {
    Require(!msgid.empty() && !text.empty() && !kt4::fuzz::HoldsZeroByte(msgid));
    Require(catalog->Find(msgid) == &text);
  }
  for (const auto& [msgid, forms] : catalog->plural_entries()) {
    Require(!msgid.empty() && !forms.empty() && !kt4::fuzz::HoldsZeroByte(msgid));
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5},
                            std::uint64_t{22}, UINT64_MAX}) {
      const std::string* form = catalog->FindPlural(msgid, n);
      Require(form == nullptr || !form->empty());
      const std::string_view text = catalog->Plural(msgid, "the plural", n);
      Require(text.data() != nullptr && !text.empty());
    }
  }
  return 0;
}
