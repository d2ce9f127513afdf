// UTF-8, the program's text everywhere, to and from the UTF-16 of the Windows API.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tamberlode {

// Bytes that are not UTF-8 become U+FFFD, as they would anywhere else in the program.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tamberlode

#endif
