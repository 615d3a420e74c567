// Feeds arbitrary bytes to MessageCatalog::Parse, the reader of the compiled message catalogs. Beyond the
// sanitizers' findings it traps when a catalog holds an empty msgid or translation, a msgid with a zero
// byte, or an entry that Find does not give back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/base/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kt4::fuzz::Require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<kt4::MessageCatalog> catalog = kt4::MessageCatalog::Parse(bytes);
  if (!catalog) {
    return 0;
  }
  for (const auto& [msgid, text] : catalog->entries()) {
    Require(!msgid.empty() && !text.empty() && !kt4::fuzz::HoldsZeroByte(msgid));
    Require(catalog->Find(msgid) == &text);
  }
  return 0;
}
