// Unicode properties and UTF-8 handling. Where the Unicode Character Database is installed,
// every code point is checked against it, so a fault in the generated tables shows up here.
#include "util/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace tamberlode::unicode {
namespace {

// Highest code point; loops and table sizes use max_rune + 1 so this last code point is included,
// and max_rune + 1 (0x110000) serves as the first value outside the range.
constexpr char32_t max_rune = 0x10FFFF;
// Both UnicodeData.txt and PropList.txt are looked for here; if either is missing the database
// test skips rather than fails.
const char* const ucd_dir = "/usr/share/unicode/";

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!line.empty() && line.back() == sep) parts.emplace_back();
  return parts;
}

// Only blanks and tabs are removed; an empty or all-blank string gives "", e.g. " x \t" gives "x".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Parses a hexadecimal field such as "00C0"; std::stoul throws std::invalid_argument on a field
// with no hex digits.
char32_t hex(const std::string& s) { return static_cast<char32_t>(std::stoul(s, nullptr, 16)); }

// The database's own answers, read straight from its files.
struct reference {
  // Every code point starts as Cn, so any code point the data file never lists counts as
  // unassigned and therefore not printable.
  std::vector<char> category_major = std::vector<char>(max_rune + 1, 'C');  // unassigned: Cn
  std::vector<char> category_minor = std::vector<char>(max_rune + 1, 'n');
  // Holds only code points with a simple lowercase mapping; the test treats any code point missing
  // here as mapping to itself.
  std::unordered_map<char32_t, char32_t> lower;
  std::set<char32_t> white_space;
};

// Returns false when either file cannot be opened, or when no lowercase mapping or no White_Space
// entry was read, so the test skips instead of comparing against an empty reference.
bool load_reference(reference& ref) {
  std::ifstream data(std::string(ucd_dir) + "UnicodeData.txt");
  std::ifstream props(std::string(ucd_dir) + "PropList.txt");
  if (!data || !props) return false;
  std::string line;
  char32_t first = 0;
  while (std::getline(data, line)) {
    const auto f = split(line, ';');
    // A line whose last field is empty ends with ';'; without the extra part added in split it
    // would have 14 fields and be dropped here.
    if (f.size() < 15) continue;
    const char32_t cp = hex(f[0]);
    char32_t lo = cp;
    // A block is given as two lines whose names end in ", First>" and ", Last>"; the first only
    // records its start, and the second fills every code point from that start to its own, e.g.
    // First 0x4E00 and Last 0x4E05 fill six code points with the Last line's category.
    if (f[1].ends_with(", First>")) {
      first = cp;
      continue;
    }
    if (f[1].ends_with(", Last>")) lo = first;
    for (char32_t c = lo; c <= cp; ++c) {
      ref.category_major[c] = f[2][0];
      ref.category_minor[c] = f[2][1];
    }
    // The lowercase mapping is stored for cp only, never for the other code points of a First/Last
    // range.
    if (!f[13].empty()) ref.lower[cp] = hex(f[13]);
  }
  while (std::getline(props, line)) {
    // Everything after '#' is cut and the rest trimmed, so comment-only and blank lines are
    // skipped.
    const std::string body = trim(line.substr(0, line.find('#')));
    if (body.empty()) continue;
    const auto f = split(body, ';');
    if (trim(f[1]) != "White_Space") continue;
    const std::string range = trim(f[0]);
    // "0009..000D" gives lo 0x9 and hi 0xD; a single "0020" has no "..", substr(0, npos) takes the
    // whole string and hi equals lo.
    const auto dots = range.find("..");
    const char32_t lo = hex(range.substr(0, dots));
    const char32_t hi = dots == std::string::npos ? lo : hex(range.substr(dots + 2));
    for (char32_t c = lo; c <= hi; ++c) ref.white_space.insert(c);
  }
  return !ref.lower.empty() && !ref.white_space.empty();
}

TEST(Unicode, TablesMatchTheCharacterDatabase) {
  reference ref;
  if (!load_reference(ref)) GTEST_SKIP() << "no Unicode Character Database in " << ucd_dir;
  int faults = 0;
  // Stops after 20 mismatches so a broken table reports a handful of code points instead of over a
  // million failures.
  for (char32_t c = 0; c <= max_rune && faults < 20; ++c) {
    const char major = ref.category_major[c];
    // Only U+0020 and the letter, mark, number, punctuation and symbol categories are printable;
    // every other separator, such as U+00A0 (Zs), and every C category are not.
    const bool printable =
        c == 0x20 || major == 'L' || major == 'M' || major == 'N' || major == 'P' || major == 'S';
    const auto mapped = ref.lower.find(c);
    const char32_t lower = mapped == ref.lower.end() ? c : mapped->second;
    const bool space = ref.white_space.contains(c);
    if (is_print(c) != printable || to_lower(c) != lower || is_space(c) != space) {
      ++faults;
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " category " << major
                    << ref.category_minor[c] << ": is_print " << is_print(c) << ", to_lower "
                    << static_cast<unsigned>(to_lower(c)) << " (want "
                    << static_cast<unsigned>(lower) << "), is_space " << is_space(c);
    }
  }
  // Just past the last code point, both predicates must be false and to_lower must return its
  // input unchanged.
  EXPECT_FALSE(is_print(max_rune + 1));
  EXPECT_FALSE(is_space(max_rune + 1));
  EXPECT_EQ(to_lower(max_rune + 1), max_rune + 1);
}

// Hand-picked edge cases that run even without the database: control and format characters,
// Unicode spaces, surrogates, private use, and mappings whose UTF-8 length changes, such as U+0130
// to 'i' and U+023A to U+2C65.
TEST(Unicode, PropertiesOfKnownCharacters) {
  struct Case {
    const char* name;
    char32_t c;
    bool space;
    bool print;
    char32_t lower;
  };
  const Case cases[] = {
      {"ascii letter", U'A', false, true, U'a'},
      {"ascii small letter", U'z', false, true, U'z'},
      {"blank", U' ', true, true, U' '},
      {"tab", U'\t', true, false, U'\t'},
      {"nul", 0x00, false, false, 0x00},
      {"delete", 0x7F, false, false, 0x7F},
      {"next line", 0x85, true, false, 0x85},
      {"no-break space", 0xA0, true, false, 0xA0},
      {"soft hyphen (format)", 0xAD, false, false, 0xAD},
      {"capital a grave", 0xC0, false, true, 0xE0},
      {"dotted capital i", 0x130, false, true, U'i'},
      {"alternating pair, capital", 0x100, false, true, 0x101},
      {"alternating pair, small", 0x101, false, true, 0x101},
      {"capital a with stroke grows to three bytes", 0x23A, false, true, 0x2C65},
      {"unassigned", 0x378, false, false, 0x378},
      {"ogham space mark", 0x1680, true, false, 0x1680},
      {"mongolian vowel separator", 0x180E, false, false, 0x180E},
      {"zero width space", 0x200B, false, false, 0x200B},
      {"line separator", 0x2028, true, false, 0x2028},
      {"kelvin sign", 0x212A, false, true, U'k'},
      {"ideographic space", 0x3000, true, false, 0x3000},
      {"cjk ideograph inside a block", 0x4E2D, false, true, 0x4E2D},
      {"surrogate", 0xD800, false, false, 0xD800},
      {"private use", 0xE000, false, false, 0xE000},
      {"byte order mark", 0xFEFF, false, false, 0xFEFF},
      {"replacement character", 0xFFFD, false, true, 0xFFFD},
      {"deseret capital", 0x10400, false, true, 0x10428},
      {"emoji", 0x1F600, false, true, 0x1F600},
      {"language tag", 0xE0001, false, false, 0xE0001},
      {"last code point", 0x10FFFF, false, false, 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_space(c.c), c.space);
    EXPECT_EQ(is_print(c.c), c.print);
    EXPECT_EQ(to_lower(c.c), c.lower);
  }
}

// Every scalar value is encoded and decoded back, with an 'x' appended so the decoder must stop at
// the character's own width rather than at the end of the string; e.g. U+00E9 is below 0x800, so
// both the encoding and the decoded width must be 2.
TEST(Unicode, DecodesWhatItEncodes) {
  for (char32_t c = 0; c <= max_rune; ++c) {
    // Surrogates cannot be encoded; the next test checks what append_utf8 does with them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, c);
    const auto d = decode_utf8(bytes + "x");
    const std::size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (d.rune != c || d.width != width || bytes.size() != width) {
      // FAIL ends the test at the first bad code point, since a systematic fault would otherwise
      // repeat across whole ranges.
      FAIL() << std::hex << "U+" << static_cast<unsigned>(c);
    }
  }
}

// Surrogates at both ends of their range and the first value above U+10FFFF must each append the
// three-byte encoding of the replacement character.
TEST(Unicode, AppendsReplacementForWhatCannotBeEncoded) {
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, c);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
  }
}

// Every malformed start must decode to U+FFFD with width 1, so a caller advances one byte and
// tries again rather than skipping bytes that might begin a valid character.
TEST(Unicode, RefusesInvalidUtf8ByteByByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"lone continuation byte", "\x80"},
      {"c0 overlong", "\xC0\x80"},
      {"c1 overlong", "\xC1\xBF"},
      {"three-byte overlong", "\xE0\x9F\xBF"},
      {"four-byte overlong", "\xF0\x8F\xBF\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"f5 lead byte", "\xF5\x80\x80\x80"},
      {"ff byte", "\xFF"},
      {"truncated two-byte", "\xC3"},
      {"truncated three-byte", "\xE3\x80"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"second byte not a continuation", "\xC3\x41"},
      {"third byte not a continuation", "\xE3\x80\x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decode_utf8(c.bytes);
    EXPECT_EQ(d.rune, char32_t{0xFFFD});
    EXPECT_EQ(d.width, 1u);
  }
  // Empty input consumes nothing: width 0 lets a decoding loop tell the end of the text from a bad
  // byte.
  const auto empty = decode_utf8("");
  EXPECT_EQ(empty.rune, char32_t{0xFFFD});
  EXPECT_EQ(empty.width, 0u);
  // A genuine replacement character also decodes to U+FFFD, so only its width of 3 tells it apart
  // from an invalid byte.
  const auto replacement = decode_utf8("\xEF\xBF\xBD");
  EXPECT_EQ(replacement.rune, char32_t{0xFFFD});
  EXPECT_EQ(replacement.width, 3u);
}

// trim_space strips Unicode white space at both ends and stops at the first character that is not
// white space; an invalid byte, a truncated sequence and a lone 0x85 byte all count as non-space.
TEST(Unicode, TrimsWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii", " \t\r\n web:22 \v\f", "web:22"},
      {"unicode spaces", "\u3000\u00A0web:22\u2028\u0085", "web:22"},
      {"inner space stays", " a b ", "a b"},
      {"all space", " \u3000 ", ""},
      {"empty", "", ""},
      {"zero width space is not white space", "\u200Bweb\u200B", "\u200Bweb\u200B"},
      {"invalid byte stops at the front", " \xFF web ", "\xFF web"},
      {"invalid byte stops at the back", " web \xFF ", "web \xFF"},
      {"truncated ideographic space is not space", "web \xE3\x80", "web \xE3\x80"},
      {"raw latin-1 next line byte is not space", "\x85web\x85", "\x85web\x85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_space(c.in), c.want);
  }
}

// The text can shrink or grow: U+0130 (two bytes) becomes 'i' and U+212A (three bytes) becomes
// 'k', while U+023A (two bytes) becomes U+2C65 (three); invalid bytes are copied unchanged.
TEST(Unicode, LowerCasesText) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii", "Web.P1.Test:22", "web.p1.test:22"},
      {"latin-1", "\u00C0\u00C9\u00DE", "\u00E0\u00E9\u00FE"},
      {"shrinks", "\u0130\u212A", "ik"},
      {"grows", "\u023A", "\u2C65"},
      {"beyond the basic plane", "\U00010400", "\U00010428"},
      {"invalid bytes kept",
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},
      {"replacement character kept", "\uFFFDA", "\uFFFDa"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower(c.in), c.want);
  }
}

}  // namespace
}  // namespace tamberlode::unicode
