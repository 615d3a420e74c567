// Feeds arbitrary file contents to the loading of a configuration file: ParseConfigFile, and
// SelectionFromFile, which decides what a load may hand to a write. Whatever ParseConfigFile reads must
// survive a save: formatted with FormatConfigFile and parsed again, the same six values. A selection that
// the load lets through (no refusal) must pass the write's own check (CheckConfigSelection), and every line
// the write would send is one console line. The same bytes taken as UTF-8 text (a password file, a value
// typed) go through Utf8ToCp1250: one byte at most per byte, and no line end or zero byte that the input
// does not hold as such, whatever overlong form spells one. Beyond the sanitizers' findings a broken
// property traps, as does a value that is not a UTF-8 piece of one line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/base/cp1250.h"
#include "usb/config.h"
#include "usb/config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kt4::usb;
  using kt4::fuzz::Require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ConfigValues values = ParseConfigFile(bytes);
  for (const std::string* value :
       {&values.ip, &values.submask, &values.gateway, &values.dhcp, &values.speed, &values.profile}) {
    Require(!kt4::fuzz::Holds(*value, "\r") && !kt4::fuzz::HoldsZeroByte(*value) &&
            kt4::fuzz::ValidUtf8(*value));
  }
  const std::string saved = FormatConfigFile(values);
  Require(ParseConfigFile(saved) == values);

  const LoadedConfig loaded = SelectionFromFile(ReadConfigFileLines(bytes));
  if (!AnyRefusal(loaded.problems)) {
    Require(!AnyRefusal(CheckConfigSelection(loaded.selection)));
    for (const SetLine& line : BuildSetLines(loaded.selection)) {
      const std::string_view text = line.bytes;
      Require(text.ends_with('\n') && text.find('\n') == text.size() - 1 && !kt4::fuzz::Holds(text, "\r") &&
              !kt4::fuzz::HoldsZeroByte(text));
    }
  }

  const std::string windows = kt4::Utf8ToCp1250(bytes);
  Require(windows.size() <= bytes.size());
  for (const char c : {'\r', '\n', '\0'}) {
    Require(std::count(windows.begin(), windows.end(), c) <= std::count(bytes.begin(), bytes.end(), c));
  }
  return 0;
}
