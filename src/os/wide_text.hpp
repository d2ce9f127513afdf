// UTF-8, the program's text everywhere, to and from the UTF-16 of the Windows API. Only the
// Windows halves of the seam use it, so only wide_text_win32.cpp defines it.
#pragma once

#include <string>
#include <string_view>

namespace tamberlode {

// Bytes that are not UTF-8 become U+FFFD, as they would anywhere else in the program.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tamberlode
