// Double-quoted text with backslash escapes, as error messages show user input.
#pragma once

#include <string>
#include <string_view>

namespace tamberlode {

// Wraps text in double quotes. A backslash goes before '"' and '\'; \a \b \f \n \r \t \v for
// those controls; \xhh for other ASCII controls and for bytes that are not valid UTF-8;
// \uhhhh or \Uhhhhhhhh for other characters that are not printable; printable characters,
// non-ASCII ones included, stand as they are.
std::string quote(std::string_view text);

}  // namespace tamberlode
