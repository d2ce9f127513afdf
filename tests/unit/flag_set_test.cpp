// The flag parser: values, where parsing stops, every failure message, the usage text, and
// the text that a stop shows.
#include "cli/flag_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamberlode::cli {
namespace {

using words = std::vector<std::string>;
using kind = flag_stop::kind;

// The help text is used both to define the flag and in the expected usage, so the two always
// match.
const char* const via_help = "the preview address to go through, when several sign-ins exist";
// The flag's default is empty, so no "(default ...)" clause follows the help line. Compare
// UsageListsFlagsByName, where a non-empty default adds one.
const char* const connect_usage =
    "Usage of connect:\n"
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";

// A fresh set is built for each case, so a value parsed in one case never carries into the next.
flag_set connect_set(std::string via_default = "") {
  flag_set flags("connect");
  flags.add("via", std::move(via_default), via_help);
  return flags;
}

// Parsing stops at the first word that is not a flag, and positional() returns that word and
// everything after it unchanged. A lone "-" and an empty word both stop the parse. Only the first
// "--" is consumed: it ends the parse and is dropped. After "=", the value is everything up to the
// end of the word, further "=" signs included.
TEST(FlagSet, ParsesFlagsUpToTheFirstPositional) {
  struct Case {
    const char* name;
    words args;
    std::string via;
    words positional;
  };
  const Case cases[] = {
      {"nothing", {}, "d", {}},
      {"double dash, next word", {"--via", "p1", "web:22"}, "p1", {"web:22"}},
      {"single dash, next word", {"-via", "p1"}, "p1", {}},
      {"with =", {"--via=p1", "web:22"}, "p1", {"web:22"}},
      {"single dash with =", {"-via=p1"}, "p1", {}},
      {"empty value after =", {"--via="}, "", {}},
      {"value after = may hold =", {"--via=a=b"}, "a=b", {}},
      {"next word taken even with a dash", {"--via", "-x", "y"}, "-x", {"y"}},
      {"next word taken even when empty", {"--via", "", "y"}, "", {"y"}},
      {"last one wins", {"--via", "a", "-via=b", "--via", "c"}, "c", {}},
      {"positional stops the parse", {"web:22", "--via", "p1"}, "d", {"web:22", "--via", "p1"}},
      {"lone dash is positional", {"-", "--via", "p1"}, "d", {"-", "--via", "p1"}},
      {"empty word is positional", {"", "--via", "p1"}, "d", {"", "--via", "p1"}},
      {"double dash ends the parse and is dropped",
       {"--via", "p1", "--", "--via", "x"},
       "p1",
       {"--via", "x"}},
      {"only the first double dash is dropped", {"--", "--"}, "d", {"--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default "d" lets the cases that set no value show that the flag was left untouched.
    auto flags = connect_set("d");
    const auto stop = flags.parse(c.args);
    // An empty optional means the parse succeeded. The streamed message is only evaluated when the
    // expectation fails, that is, when a stop is present.
    EXPECT_FALSE(stop) << stop->message;
    EXPECT_EQ(flags.value("via"), c.via);
    EXPECT_EQ(flags.positional(), c.positional);
  }
}

// Each failure gives a kind and a message, and help gives an empty message. The flag name is
// always reported with one dash, however it was written. Parsing goes left to right and stops at
// the first problem, so an undefined flag before "-h" is reported instead of help.
TEST(FlagSet, ReportsBadFlagsAndHelp) {
  struct Case {
    const char* name;
    words args;
    kind what;
    std::string message;
  };
  const Case cases[] = {
      {"three dashes", {"---via", "p1"}, kind::bad_flag, "bad flag syntax: ---via"},
      {"name starts with =", {"-=p1"}, kind::bad_flag, "bad flag syntax: -=p1"},
      {"double dash, name starts with =", {"--=p1"}, kind::bad_flag, "bad flag syntax: --=p1"},
      {"not defined",
       {"--bogus", "x", "web:22"},
       kind::bad_flag,
       "flag provided but not defined: -bogus"},
      {"not defined, with =",
       {"-bogus=1"},
       kind::bad_flag,
       "flag provided but not defined: -bogus"},
      {"not defined after a good flag",
       {"--via", "p1", "-x"},
       kind::bad_flag,
       "flag provided but not defined: -x"},
      {"names are case-sensitive",
       {"--VIA", "p1"},
       kind::bad_flag,
       "flag provided but not defined: -VIA"},
      {"needs an argument", {"--via"}, kind::bad_flag, "flag needs an argument: -via"},
      {"needs an argument, single dash", {"-via"}, kind::bad_flag, "flag needs an argument: -via"},
      {"h", {"-h"}, kind::help, ""},
      {"help", {"--help", "web:22"}, kind::help, ""},
      {"single-dash help", {"-help"}, kind::help, ""},
      {"help with a value", {"-h=1"}, kind::help, ""},
      {"help after a good flag", {"--via", "p1", "-h"}, kind::help, ""},
      {"bad flag stops before help",
       {"--bogus", "-h"},
       kind::bad_flag,
       "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto flags = connect_set();
    const auto stop = flags.parse(c.args);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->what, c.what);
    EXPECT_EQ(stop->message, c.message);
    // Every stop carries the full usage text, whatever its kind.
    EXPECT_EQ(stop->usage, connect_usage);
  }
}

// "-h" is only treated as help while no flag named "h" exists. Once "h" is defined, "-h" takes the
// next word as its value like any other flag.
TEST(FlagSet, HelpIsAnOrdinaryFlagWhenDefined) {
  flag_set flags("x");
  flags.add("h", "", "");
  EXPECT_FALSE(flags.parse({"-h", "v"}));
  EXPECT_EQ(flags.value("h"), "v");
}

// The usage is sorted by name: "zeta" is added first but printed last. A non-empty default is
// quoted with escapes, so the default a "b" followed by a newline prints as "a \"b\"\n".
TEST(FlagSet, UsageListsFlagsByName) {
  EXPECT_EQ(connect_set().usage(), connect_usage);

  flag_set flags("login");
  flags.add("zeta", "", "last");
  flags.add("alpha", "a \"b\"\n", "first");
  EXPECT_EQ(flags.usage(),
            "Usage of login:\n"
            "  -alpha string\n"
            "    \tfirst (default \"a \\\"b\\\"\\n\")\n"
            "  -zeta string\n"
            "    \tlast\n");
}

// text() is the message, a newline, then the usage. Help has an empty message, so its text is the
// usage alone, with no blank line before it. "--h" is help just as "-h" is.
TEST(FlagSet, StopShowsTheUsageAfterTheMessageOfABadFlag) {
  struct Case {
    const char* name;
    words args;
    std::string text;
  };
  const Case cases[] = {
      {"not defined",
       {"--bogus", "x", "web:22"},
       std::string("flag provided but not defined: -bogus\n") + connect_usage},
      {"needs an argument",
       {"--via"},
       std::string("flag needs an argument: -via\n") + connect_usage},
      {"syntax", {"---via"}, std::string("bad flag syntax: ---via\n") + connect_usage},
      {"help", {"--h"}, connect_usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stop = connect_set().parse(c.args);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text(), c.text);
  }
}

}  // namespace
}  // namespace tamberlode::cli
