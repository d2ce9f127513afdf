// Double-quoted text with backslash escapes, so that what a user typed shows unambiguously
// in a message: control characters, invisible spaces and stray bytes all become visible. The
// same escapes keep text from outside from acting on the terminal that shows it.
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

// A byte that is not UTF-8: its value, since there is no character to show.
void append_byte_escape(std::string& out, char byte) {
  out += "\\x";
  append_hex(out, static_cast<unsigned char>(byte), 2);
}

void append_rune_escape(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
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

// What a terminal may act on: the C0 and C1 controls and DEL (escape sequences, bells, the
// cursor), and the bidirectional embeddings, overrides (U+202A to U+202E) and isolates
// (U+2066 to U+2069), which reorder the characters around them on the screen.
bool acts_on_terminal(char32_t rune) noexcept {
  return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

bool is_stray_byte(const unicode::decoded& d) noexcept { return d.rune == 0xFFFD && d.width == 1; }

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto d = unicode::decode_utf8(text);
    if (is_stray_byte(d)) {
      append_byte_escape(out, text[0]);
    } else if (d.rune == '"' || d.rune == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    } else if (unicode::is_print(d.rune)) {
      out.append(text.substr(0, d.width));
    } else {
      append_rune_escape(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = unicode::decode_utf8(text);
    if (is_stray_byte(d)) {
      append_byte_escape(out, text[0]);
    } else if (acts_on_terminal(d.rune)) {
      append_rune_escape(out, d.rune);
    } else {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace tamberlode
