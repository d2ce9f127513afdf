// Double-quoted text with backslash escapes, as error messages show user input, and text from
// outside made safe for a terminal in the same escapes.
#pragma once

#include <string>
#include <string_view>

namespace tamberlode {

// Wraps text in double quotes. A backslash goes before '"' and '\'; \a \b \f \n \r \t \v for
// those controls; \xhh for other ASCII controls and for bytes that are not valid UTF-8;
// \uhhhh or \Uhhhhhhhh for other characters that are not printable; printable characters,
// non-ASCII ones included, stand as they are.
std::string quote(std::string_view text);

// Text that came from outside (an edge's answers, the sign-in file) as it may reach a
// terminal: C0 controls and DEL, C1 controls, the bidirectional embeddings, overrides and
// isolates, and bytes that are not valid UTF-8 become escapes as quote writes them; all else,
// quotes and backslashes and non-ASCII letters included, stays byte for byte. None of it can
// then move the cursor, rewrite what is on the screen, set a title or reorder what is read.
std::string visible(std::string_view text);

}  // namespace tamberlode
