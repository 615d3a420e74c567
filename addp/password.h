// The converters' password as the reboot and configuration requests carry it. The window's dialogs and
// kt4ctl take it from a person as UTF-8 and send it in this form, so that a password with Polish letters
// reaches the converter as the converter holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt4::addp {

// The password's length travels in one byte: a longer one is never sent (the requests refuse it). In
// Windows-1250 every character is one byte, so this is also the most characters a password may have.
inline constexpr std::size_t kMaxPasswordBytes = 255;

// The typed password in the converters' code page, Windows-1250: one byte per character, '?' for a
// character that the code page cannot carry.
std::string WirePassword(std::string_view typed);

}  // namespace kt4::addp
