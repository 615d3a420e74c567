/*
 * Turns the published-adapter text into list entries and supplies small path and text helpers for
 * the device list. The text is split at semicolons, each piece is trimmed and then parsed, and a
 * piece that fails is dropped without touching its neighbours. Port numbers come from resolving
 * symbolic links first and then reading the digits at the end of the result. No state is kept
 * here: the environment and the file system are read afresh on each call.
 */
#include "platform/serial/adapter_list.h"

#include <climits>
#include <cstdlib>
#include <optional>

namespace kt4::serial {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// At most four digits, so the shifts cannot lose bits of the 16-bit value: "0403" goes 0, 4, 0x40,
// 0x403.
std::optional<std::uint16_t> ParseHexId(std::string_view text) {
  if (text.empty() || text.size() > 4) {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<std::uint16_t>(value << 4 | digit);
  }
  return value;
}

std::optional<AdapterInfo> ParseEntry(std::string_view entry) {
  std::size_t first_bar = entry.find('|');
  std::size_t last_bar = entry.rfind('|');
  // Two separate bars are needed: "a|b" has one and is refused, while "a||403:6001" passes with an
  // empty description.
  if (first_bar == std::string_view::npos || first_bar == last_bar || first_bar == 0) {
    return std::nullopt;
  }
  std::string_view ids = entry.substr(last_bar + 1);
  std::size_t colon = ids.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::uint16_t> vendor = ParseHexId(ids.substr(0, colon));
  std::optional<std::uint16_t> product = ParseHexId(ids.substr(colon + 1));
  if (!vendor || !product) {
    return std::nullopt;
  }
  return AdapterInfo{std::string(entry.substr(0, first_bar)),
                     std::string(entry.substr(first_bar + 1, last_bar - first_bar - 1)), *vendor, *product};
}

}  // namespace

std::vector<AdapterInfo> ParsePublishedAdapters(std::string_view text) {
  std::vector<AdapterInfo> adapters;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view entry = Trim(text.substr(0, end));
    // Moves on before parsing, so a refused entry cannot stall the loop; without a further ';' the
    // rest becomes empty and ends it.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (std::optional<AdapterInfo> adapter = ParseEntry(entry)) {
      adapters.push_back(std::move(*adapter));
    }
  }
  return adapters;
}

std::vector<AdapterInfo> PublishedAdapters() {
  const char* value = std::getenv(kPublishedAdaptersVariable);
  return value == nullptr ? std::vector<AdapterInfo>() : ParsePublishedAdapters(value);
}

std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  text = text.substr(0, text.find('\0'));
  if (text.size() <= max_bytes) {
    return text;
  }
  // text[end] is the first byte left out, in range because the text is longer than max_bytes. With
  // "a" and a two-byte character cut at 2, end falls back to 1 and "a" remains.
  std::size_t end = max_bytes;
  // Back off over continuation bytes (10xxxxxx) so that the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::int32_t TrailingNumber(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9') {
    --start;
  }
  if (start == path.size()) {
    return -1;
  }
  // 64 bits hold the one step past INT32_MAX, and the check after each digit stops longer runs
  // before they overflow: 2147483648 gives -1.
  std::int64_t value = 0;
  for (char c : path.substr(start)) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) {
      return -1;
    }
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ComPortNumber(const std::string& path) {
  return TrailingNumber(ResolvedPath(path));
}

std::string ResolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result, so it is copied and then freed.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string text = resolved;
  std::free(resolved);
  return text;
}

}  // namespace kt4::serial
