// Feeds arbitrary values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG (one a line, in that order; a missing
// line is an unset variable) to ChooseLanguage. Beyond the sanitizers' findings it traps when the choice
// breaks what platform/base/messages.h promises: every name asked about is a language code (letters and
// at most one underscore), and the result is the program's own language, the fallback, or one whose
// catalog was found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "platform/base/messages.h"

namespace {

bool LanguageCode(const std::string& name) {
  int underscores = 0;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    underscores += c == '_' ? 1 : 0;
    if (!letter && c != '_') {
      return false;
    }
  }
  return !name.empty() && underscores <= 1 && name.front() != '_' && name.back() != '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kt4::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  while (values.size() < 4 && !text.empty()) {
    const std::size_t end = text.find('\n');
    values.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // A value holding a zero byte reads as what stands before it, as the environment would give it.
  auto read = [&](const char* name) -> const char* {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::strcmp(name, kNames[i]) == 0) {
        return values[i].c_str();
      }
    }
    return nullptr;
  };
  // Catalogs "exist" for the names with an even length, so that both answers are tried.
  std::set<std::string> found;
  auto exists = [&](const std::string& language) {
    Require(LanguageCode(language));
    if (language.size() % 2 == 0) {
      found.insert(language);
      return true;
    }
    return false;
  };
  const std::string chosen = kt4::ChooseLanguage(read, exists);
  Require(chosen == kt4::kSourceLanguage || chosen == kt4::kFallbackLanguage || found.count(chosen) == 1);
  return 0;
}
