// Windows-1250, the 8-bit code page of the converters' texts and of the configuration file.
// Inside the program every text is UTF-8; bytes cross into or out of Windows-1250 only at the edges.
#pragma once

#include <string>
#include <string_view>

namespace kt4 {

// Windows-1250 bytes to UTF-8. The five bytes that the code page leaves unassigned decode to the C1
// controls of the same number, as the desktop platform's own conversion does.
std::string Cp1250ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1250 bytes; a character the code page cannot carry becomes '?'. Ill-formed UTF-8 (an
// overlong form such as C0 8D for a carriage return, a surrogate, a code point above U+10FFFF, a truncated
// sequence) becomes one '?' per maximal ill-formed subpart, as the Unicode standard counts them: a byte that
// can begin no sequence (80 to C1, F5 to FF) is one '?', and a valid beginning cut short is one '?' for all
// its bytes. So C0 8D gives "??", ED A0 80 "???", E2 82 followed by 'A' "?A".
std::string Utf8ToCp1250(std::string_view text);

// The text as well-formed UTF-8: each maximal ill-formed subpart (as counted above) becomes one U+FFFD,
// so that bytes from a file in another code page never make an output that a UTF-8 reader refuses.
std::string WellFormedUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence that begins at text[at] (1 to 4), or 0 when none does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace kt4
