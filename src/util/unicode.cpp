// Unicode properties by binary search over the generated range tables, and strict UTF-8.
#include "util/unicode.hpp"

#include <algorithm>
#include <span>

#include "util/unicode_tables.hpp"

namespace tamberlode::unicode {
namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t max_rune = 0x10FFFF;

// The last entry whose range starts at or before c, or nullptr.
template <class Entry>
const Entry* last_starting_at_or_before(std::span<const Entry> table, char32_t c) noexcept {
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t v, const Entry& e) { return v < e.lo; });
  if (it == table.begin()) return nullptr;
  return &*(it - 1);
}

bool in_ranges(std::span<const detail::code_range> table, char32_t c) noexcept {
  const auto* r = last_starting_at_or_before(table, c);
  return r != nullptr && c <= r->hi;
}

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Decodes the character that ends text, or {U+FFFD, 1} when its last bytes do not form one.
decoded decode_last_utf8(std::string_view text) noexcept {
  if (text.empty()) return {replacement, 0};
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return {last, 1};
  // A character is at most four bytes: look back that far for the byte that starts it.
  std::size_t start = text.size() - 1;
  const std::size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const auto d = decode_utf8(text.substr(start));
  if (start + d.width != text.size()) return {replacement, 1};
  return d;
}

}  // namespace

bool is_space(char32_t c) noexcept { return in_ranges(detail::space_ranges, c); }

bool is_print(char32_t c) noexcept { return in_ranges(detail::print_ranges, c); }

char32_t to_lower(char32_t c) noexcept {
  const auto* run = last_starting_at_or_before(detail::lower_runs, c);
  if (run == nullptr || c > run->hi || (c - run->lo) % run->step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

decoded decode_utf8(std::string_view text) noexcept {
  if (text.empty()) return {replacement, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};

  // The second byte's allowed range excludes overlong forms (E0, F0), surrogates (ED) and
  // code points above U+10FFFF (F4); C0, C1 and F5..FF never start a character.
  std::size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t rune = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {replacement, 1};
  }
  if (text.size() < width) return {replacement, 1};
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) return {replacement, 1};
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < width; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!is_continuation(b)) return {replacement, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, width};
}

void append_utf8(std::string& out, char32_t c) {
  if (c > max_rune || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_space(std::string_view text) noexcept {
  // An invalid byte decodes as U+FFFD, which is not space, so trimming stops there.
  while (!text.empty()) {
    const auto d = decode_utf8(text);
    if (!is_space(d.rune)) break;
    text.remove_prefix(d.width);
  }
  while (!text.empty()) {
    const auto d = decode_last_utf8(text);
    if (!is_space(d.rune)) break;
    text.remove_suffix(d.width);
  }
  return text;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = decode_utf8(text);
    if (d.rune == replacement && d.width == 1) {
      out.push_back(text[0]);  // not UTF-8: kept as it is rather than replaced
    } else {
      append_utf8(out, to_lower(d.rune));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace tamberlode::unicode
