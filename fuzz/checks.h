// Checks shared by the fuzz targets. A broken property traps, so that libFuzzer keeps the input as a
// crash like a sanitizer's finding.
#pragma once

#include <cstddef>
#include <string_view>

namespace kt4::fuzz {

inline void Require(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

inline bool Holds(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

inline bool HoldsZeroByte(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Well-formed UTF-8 sequences of one to four bytes (overlong forms are not looked for).
inline bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80             ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : -1;
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) {
      return false;
    }
    for (std::size_t k = 1; k <= static_cast<std::size_t>(extra); ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace kt4::fuzz
