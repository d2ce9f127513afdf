// NAME:PORT targets: what is accepted (trimmed, lower-cased, kept whole) and what is refused
// beyond a text that does not split (host_port_test): an empty name or port, and the message.
#include "cli/target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamberlode::cli {
namespace {

// Trimming removes ASCII blanks and Unicode spaces such as U+3000 and U+00A0 at both ends,
// lower-casing reaches non-ASCII letters and bracketed hosts, and neither the port nor an inner
// blank is checked: "WEB:99999x" comes back as "web:99999x".
TEST(Target, AcceptsAndNormalises) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii blanks", "  Web.P1.Test:22 \t\n", "web.p1.test:22"},
      {"unicode spaces", "\u3000\u00A0Web.P1.Test:22\u00A0\u3000", "web.p1.test:22"},
      {"named port", "web:ssh", "web:ssh"},
      {"port is any text", "WEB:99999x", "web:99999x"},
      {"bracketed host kept with its brackets", "[fd00::1]:22", "[fd00::1]:22"},
      {"bracketed host lower-cased", "[FD00::1]:22", "[fd00::1]:22"},
      {"non-ascii lower-cased", "\u00C0B.Test:22", "\u00E0b.test:22"},
      {"inner blank is part of the name", "a b:1", "a b:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_target(c.in);
    // The error's message is printed so that a wrongly refused case shows why.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The quoted text is the input after trimming and lower-casing, so " Web " is shown as "web" and a
// text of only spaces as ""; quotes, tabs, backslashes, U+200B and bytes that are not UTF-8 are
// written as escapes.
TEST(Target, RefusesWithTheQuotedText) {
  struct Case {
    const char* name;
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"empty", "", R"("" is not NAME:PORT)"},
      {"only space", " \u3000 ", R"("" is not NAME:PORT)"},
      {"does not split", " Web ", R"("web" is not NAME:PORT)"},
      {"no name", ":22", R"(":22" is not NAME:PORT)"},
      {"no port", "web:", R"("web:" is not NAME:PORT)"},
      {"brackets that do not split", "[fd00::1]22", R"("[fd00::1]22" is not NAME:PORT)"},
      {"empty bracketed name", "[]:22", R"("[]:22" is not NAME:PORT)"},
      {"escapes in the message", "We\"b\t\\x\u200B", R"("we\"b\t\\x\u200b" is not NAME:PORT)"},
      {"invalid bytes kept and shown as such", "\xFFWeb", R"("\xffweb" is not NAME:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_target(c.in);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(Target, NameIsTheTextBeforeTheFirstColon) {
  EXPECT_EQ(target_name("web.p1.test:22"), "web.p1.test");
  // The split is at the first colon with no regard for brackets, so a bracketed IPv6 host yields
  // "[fd00"; text without a colon is returned whole.
  EXPECT_EQ(target_name("[fd00::1]:22"), "[fd00");
  EXPECT_EQ(target_name("web"), "web");
}

}  // namespace
}  // namespace tamberlode::cli
