// Which sign-ins logout ends, from its words, and which it then takes out of the file.
#include "commands/logout_selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamberlode {
namespace {

using ::testing::ElementsAreArray;

// Every sign-in built here carries the token t, which is the token that the revoked pairs below
// name.
signin at(const char* domain, const char* host) { return signin{domain, host, "", "", {}, "t"}; }

// At most one word is taken. --all, exactly and in lower case, selects every key; any other word
// selects each sign-in whose key or host equals it exactly; no word selects the only sign-in when
// there is just one. Anything else, two words included, selects nothing.
TEST(LogoutSelection, ByWords) {
  const signin_store three{{"p1.test", at("p1.test", "p1.test")},
                           {"p2.test", at("p2.test", "edge.test")},
                           {"p3.test", at("p3.test", "edge.test")}};
  const signin_store one{{"p1.test", at("p1.test", "p1.test")}};
  struct Case {
    const char* name;
    const signin_store& store;
    std::vector<std::string> words;
    std::vector<std::string> selected;
  };
  const Case cases[] = {
      {"all", three, {"--all"}, {"p1.test", "p2.test", "p3.test"}},
      {"by key", three, {"p2.test"}, {"p2.test"}},
      {"by host, every match", three, {"edge.test"}, {"p2.test", "p3.test"}},
      {"no word, one sign-in", one, {}, {"p1.test"}},
      {"no word, several", three, {}, {}},
      {"no word, none", signin_store{}, {}, {}},
      {"two words", three, {"--all", "p1.test"}, {}},
      {"letter case differs", three, {"P1.test"}, {}},
      {"scheme is not removed", three, {"https://p1.test"}, {}},
      {"final slash is not removed", three, {"p1.test/"}, {}},
      {"--ALL is a name", three, {"--ALL"}, {}},
      {"-all is a name", three, {"-all"}, {}},
      {"no match", one, {"p9.test"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementsAreArray checks order too, so the keys must come out in the store's sorted order.
    EXPECT_THAT(select_sign_outs(c.store, c.words), ElementsAreArray(c.selected));
  }
}

// Only what logout revoked leaves the file: a key signed in again meanwhile holds a new token.
TEST(LogoutSelection, ForgetsOnlyWhatWasRevoked) {
  signin_store now{{"p1.test", at("p1.test", "p1.test")},
                   {"p2.test", at("p2.test", "p2.test")},
                   {"p3.test", at("p3.test", "p3.test")}};
  // p2 now holds a newer token than the revoked t, so it must stay. p1 still holds t and goes, and
  // gone.test, which is not in the store, changes nothing, which leaves two entries.
  now["p2.test"].Token = "signed in again";
  forget_signed_out(now, {{"p1.test", "t"}, {"p2.test", "t"}, {"gone.test", "t"}});
  EXPECT_EQ(now.size(), 2u);
  EXPECT_TRUE(now.contains("p2.test"));
  EXPECT_TRUE(now.contains("p3.test"));
}

}  // namespace
}  // namespace tamberlode
