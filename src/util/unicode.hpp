// The few Unicode properties the program needs, from tables generated out of the Unicode
// Character Database (scripts/gen_unicode_tables.py writes unicode_tables.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamberlode::unicode {

bool is_space(char32_t c) noexcept;      // White_Space property
bool is_print(char32_t c) noexcept;      // letters, marks, numbers, punctuation, symbols, U+0020
char32_t to_lower(char32_t c) noexcept;  // simple lower-case mapping

// Decodes one UTF-8 sequence at the start of text. On an invalid or truncated sequence
// returns {U+FFFD, 1}; on empty text {U+FFFD, 0}.
struct decoded {
  char32_t rune;
  std::size_t width;
};
decoded decode_utf8(std::string_view text) noexcept;
void append_utf8(std::string& out, char32_t c);

// Removes leading and trailing white space.
std::string_view trim_space(std::string_view text) noexcept;
// Replaces each character by its simple lower-case form; bytes that are not valid UTF-8 are kept.
std::string to_lower(std::string_view text);

}  // namespace tamberlode::unicode
