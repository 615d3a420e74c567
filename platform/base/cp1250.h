// Windows-1250, the 8-bit code page of the converters' texts and of the configuration file.
// Inside the program every text is UTF-8; bytes cross into or out of Windows-1250 only at the edges.
#pragma once

#include <string>
#include <string_view>

namespace kt4 {

// Windows-1250 bytes to UTF-8. The five bytes that the code page leaves unassigned decode to the C1
// controls of the same number, as the desktop platform's own conversion does.
std::string Cp1250ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1250 bytes; a character the code page cannot carry (or a malformed UTF-8 sequence)
// becomes '?'.
std::string Utf8ToCp1250(std::string_view text);

}  // namespace kt4
