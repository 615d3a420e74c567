// Feeds arbitrary values of KT4_SERIAL_ADAPTERS to ParsePublishedAdapters. Beyond the sanitizers'
// findings it traps when an adapter breaks what platform/serial/adapter_list.h describes: a path that is
// empty, starts with a blank or holds '|' or ';'; an entry that is not in the text as PATH|DESCRIPTION|;
// a list that, written back as entries with four-digit ids, does not parse to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "platform/serial/adapter_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kt4::fuzz::Holds;
  using kt4::fuzz::Require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<kt4::serial::AdapterInfo> adapters = kt4::serial::ParsePublishedAdapters(text);

  std::size_t entries = 1;
  for (char c : text) {
    entries += c == ';' ? 1 : 0;
  }
  Require(adapters.size() <= entries);

  std::string written;
  for (const kt4::serial::AdapterInfo& adapter : adapters) {
    Require(!adapter.path.empty());
    Require(std::string_view(" \t\r\n").find(adapter.path.front()) == std::string_view::npos);
    Require(!Holds(adapter.path, "|") && !Holds(adapter.path, ";") && !Holds(adapter.description, ";"));
    Require(Holds(text, adapter.path + '|' + adapter.description + '|'));
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", adapter.vendor_id, adapter.product_id);
    written += (written.empty() ? "" : ";") + adapter.path + '|' + adapter.description + '|' + ids;
  }
  Require(kt4::serial::ParsePublishedAdapters(written) == adapters);
  return 0;
}
