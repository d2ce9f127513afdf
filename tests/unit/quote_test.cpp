// Quoting of user text in messages: every escape class, and what stays as it is.
#include "util/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamberlode {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "web:22", R"("web:22")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other ascii controls", std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"bytes that are not utf-8, lower-case hex",
       "a\xFF\xC3"
       "b\xE3\x80",
       R"("a\xff\xc3b\xe3\x80")"},
      {"overlong and surrogate bytes one by one", "\xC0\xAF\xED\xA0\x80",
       R"("\xc0\xaf\xed\xa0\x80")"},
      {"printable non-ascii stays", "\u00E9\u65E5\u672C\U0001F600",
       "\"\u00E9\u65E5\u672C\U0001F600\""},
      {"valid replacement character stays", "\uFFFD", "\"\uFFFD\""},
      {"blank stays", "a b", R"("a b")"},
      {"latin-1 control", "\u0085", R"("\u0085")"},
      {"no-break and ideographic spaces", "\u00A0\u3000", R"("\u00a0\u3000")"},
      {"format characters", "\u200B\uFEFF", R"("\u200b\ufeff")"},
      {"unassigned", "\u0378", R"("\u0378")"},
      {"above the basic plane", "\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(Visible, EscapesOnlyWhatActsOnATerminal) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ordinary text stays, quotes and backslashes too", R"(me@p1.test "a\b" 100%)",
       R"(me@p1.test "a\b" 100%)"},
      {"letters beyond ascii and symbols stay", "caf\u00E9 \u65E5\u672C \U0001F600 \u2026",
       "caf\u00E9 \u65E5\u672C \U0001F600 \u2026"},
      {"invisible but inert characters stay", "\u200B\u00A0\u2028\u200E",
       "\u200B\u00A0\u2028\u200E"},
      {"erase line and move the cursor", "\x1b[2K\rfake", R"(\x1b[2K\rfake)"},
      {"window title", "\x1b]0;owned\x07", R"(\x1b]0;owned\a)"},
      {"line breaks and tabs", "a\nb\tc", R"(a\nb\tc)"},
      {"nul and del", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)"},
      {"c1 controls, csi among them", "\u0085\u009B2J\u0080", R"(\u0085\u009b2J\u0080)"},
      {"bidirectional overrides, embeddings and isolates",
       "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
       R"(\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069)"},
      {"a raw c1 byte is no utf-8: its value",
       "a\x9b"
       "2J",
       R"(a\x9b2J)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible(c.in), c.want);
  }
}

}  // namespace
}  // namespace tamberlode
