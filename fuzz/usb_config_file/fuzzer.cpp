// Feeds arbitrary file contents to ParseConfigFile, the loading of a configuration file. Whatever it
// reads must survive a save: formatted with FormatConfigFile and parsed again, the same six values. Beyond
// the sanitizers' findings it traps when that fails or a value is not a UTF-8 piece of one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "usb/config.h"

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
  return 0;
}
