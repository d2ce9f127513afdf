// Finding the first positional argument among flags.
#include "cli/first_arg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamberlode::cli {
namespace {

using words = std::vector<std::string>;

// Each case pairs the input words with the word that should be picked and with what remains: the
// rest keeps every other word in its original order, with only the picked word taken out. A word
// with two dashes and no "=" also takes the next word as its value, even when that word is empty
// or starts with a dash. A single-dash word takes no value, so in {"-via", "p1", "web:22"} the
// word "p1" is the first positional.
TEST(FirstArg, FindsThePositionalArgument) {
  struct Case {
    const char* name;
    words args;
    std::string want;
    words rest;
  };
  const Case cases[] = {
      {"none", {}, "", {}},
      {"alone", {"web:22"}, "web:22", {}},
      {"before flags", {"web:22", "--via", "p1"}, "web:22", {"--via", "p1"}},
      {"after a double-dash flag and its value",
       {"--via", "p1", "web:22"},
       "web:22",
       {"--via", "p1"}},
      {"after a flag with =", {"--via=p1", "web:22"}, "web:22", {"--via=p1"}},
      {"a single-dash flag owns no value", {"-via", "p1", "web:22"}, "p1", {"-via", "web:22"}},
      {"lone dash is a flag", {"-", "web:22"}, "web:22", {"-"}},
      {"only the first of several", {"--via", "p1", "web", "x"}, "web", {"--via", "p1", "x"}},
      {"empty word is positional", {"", "web:22"}, "", {"web:22"}},
      {"empty word as a flag's value", {"--via", "", "web:22"}, "web:22", {"--via", ""}},
      {"a flag's value may start with a dash",
       {"--via", "-x", "y", "web"},
       "y",
       {"--via", "-x", "web"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // first_arg hands back the picked word and the remaining words together, and they are unpacked
    // here. An empty picked word is ambiguous: it can mean that no positional was found, or that
    // the first positional was itself empty. Only the rest tells them apart.
    const auto [got, rest] = first_arg(c.args);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(rest, c.rest);
  }
}

// With no positional, the picked word is empty and the rest equals the input. A bare "--" counts
// as a double-dash flag, so it takes "web:22" as its value and leaves no positional.
TEST(FirstArg, WithoutPositionalReturnsTheListUnchanged) {
  struct Case {
    const char* name;
    words args;
  };
  const Case cases[] = {
      {"only flags", {"--via=p1", "-x"}},
      {"flag and value", {"--via", "p1"}},
      {"double dash owns the next word", {"--", "web:22"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [got, rest] = first_arg(c.args);
    EXPECT_EQ(got, "");
    EXPECT_EQ(rest, c.args);
  }
}

}  // namespace
}  // namespace tamberlode::cli
