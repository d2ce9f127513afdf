// Double-quoted text with backslash escapes, so that what a user typed shows unambiguously
// in a message: control characters, invisible spaces and stray bytes all become visible.
#include "util/quote.hpp"

#include "util/unicode.hpp"

namespace tamberlode {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hex_digits[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto [rune, width] = unicode::decode_utf8(text);
    if (rune == 0xFFFD && width == 1) {
      // A byte that is not UTF-8: its value, since there is no character to show.
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (rune == '"' || rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune));
    } else if (unicode::is_print(rune)) {
      out.append(text.substr(0, width));
    } else {
      switch (rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune < 0x20 || rune == 0x7F) {
            out += "\\x";
            append_hex(out, rune, 2);
          } else if (rune < 0x10000) {
            out += "\\u";
            append_hex(out, rune, 4);
          } else {
            out += "\\U";
            append_hex(out, rune, 8);
          }
      }
    }
    text.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace tamberlode
