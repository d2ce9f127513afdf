// Choosing the sign-in for a target: --via by exact host or domain, else the longest domain
// that covers the name by whole labels, else the only sign-in, else a message for the user.
#include "store/pick.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamberlode {
namespace {

// Only domain, host and token are set. The token defaults to t, so a case that wants an empty
// token has to ask for it.
signin make(const std::string& domain, const std::string& host, const std::string& token = "t") {
  signin s;
  s.Domain = domain;
  s.Host = host;
  s.Token = token;
  return s;
}

// Keys are given apart from the sign-ins so that a case can file a sign-in under a key unlike its
// domain, as the a, b and k cases do.
signin_store store_of(const std::vector<std::pair<std::string, signin>>& entries) {
  signin_store store;
  for (const auto& [key, s] : entries) store[key] = s;
  return store;
}

TEST(Pick, ChoosesTheSignIn) {
  struct Case {
    const char* name;
    signin_store store;
    std::string target_name;
    std::string via;
    std::string want_key;  // the key of the expected sign-in, or "" for an error
    std::string want_error;
  };
  const signin p1 = make("p1.test", "p1.test");
  // p2's host differs from its domain, so a --via that names the host can be told apart from one
  // that names the domain.
  const signin p2 = make("p2.test", "edge.p2.test");
  const signin x = make("x.p1.test", "x.p1.test");
  const signin no_token = make("p1.test", "p1.test", "");
  // The table fixes the order of choice. A via picks the sign-in whose host or domain equals it
  // exactly, even one with an empty token, and it never matches a key. Without via, only sign-ins
  // that have a token are considered: a domain that equals the name, or ends it after a dot,
  // covers it, and the longest such domain wins whatever the key order. For web.x.p1.test both
  // p1.test and x.p1.test cover, and x.p1.test is chosen. Failing that, a store with one sign-in
  // serves any name; otherwise the error names the target.
  const Case cases[] = {
      {"covered by one domain", store_of({{"p1.test", p1}, {"p2.test", p2}}), "web.p1.test", "",
       "p1.test", ""},
      {"deeper name", store_of({{"p1.test", p1}, {"p2.test", p2}}), "a.b.p1.test", "", "p1.test",
       ""},
      {"longest domain wins", store_of({{"p1.test", p1}, {"x.p1.test", x}}), "web.x.p1.test", "",
       "x.p1.test", ""},
      // Keys sort the other way round here, so the walk meets the longer domain first.
      {"longest domain wins met first", store_of({{"a", x}, {"b", p1}}), "web.x.p1.test", "", "a",
       ""},
      {"name equal to a domain", store_of({{"p1.test", p1}, {"p2.test", p2}}), "p2.test", "",
       "p2.test", ""},
      {"name covered only by the shorter domain", store_of({{"p1.test", p1}, {"x.p1.test", x}}),
       "web.p1.test", "", "p1.test", ""},
      {"the only sign-in serves any name", store_of({{"p1.test", p1}}), "db.other.test", "",
       "p1.test", ""},
      {"only sign-in even without a token", store_of({{"p1.test", no_token}}), "web.p1.test", "",
       "p1.test", ""},
      {"whole labels only", store_of({{"p1.test", p1}, {"p2.test", p2}}), "webp1.test", "", "",
       "several sign-ins and none covers webp1.test: add --via <preview address>"},
      {"no domain covers the name", store_of({{"p1.test", p1}, {"p2.test", p2}}), "db", "", "",
       "several sign-ins and none covers db: add --via <preview address>"},
      {"covering sign-in without a token", store_of({{"p1.test", no_token}, {"p2.test", p2}}),
       "web.p1.test", "", "",
       "several sign-ins and none covers web.p1.test: add --via <preview address>"},
      {"empty domain never covers", store_of({{"a", make("", "h")}, {"p2.test", p2}}), "web.", "",
       "", "several sign-ins and none covers web.: add --via <preview address>"},
      {"bracketed address", store_of({{"p1.test", p1}, {"p2.test", p2}}), "[fd00", "", "",
       "several sign-ins and none covers [fd00: add --via <preview address>"},
      {"bracketed address, one sign-in", store_of({{"p1.test", p1}}), "[fd00", "", "p1.test", ""},
      {"empty store",
       {},
       "web.p1.test",
       "",
       "",
       "not signed in: run tamberlode login <preview address>"},
      {"via matches a host over the covering domain", store_of({{"p1.test", p1}, {"p2.test", p2}}),
       "web.p1.test", "edge.p2.test", "p2.test", ""},
      {"via matches a domain", store_of({{"p1.test", p1}, {"p2.test", p2}}), "db", "p2.test",
       "p2.test", ""},
      {"via ignores an empty token", store_of({{"p1.test", no_token}, {"p2.test", p2}}), "db",
       "p1.test", "p1.test", ""},
      {"via is case-sensitive", store_of({{"p1.test", p1}}), "web.p1.test", "P1.test", "",
       "not signed in to P1.test: run tamberlode login P1.test"},
      {"via is not trimmed", store_of({{"p1.test", p1}}), "web.p1.test", " p1.test", "",
       "not signed in to  p1.test: run tamberlode login  p1.test"},
      {"via on an empty store",
       {},
       "web.p1.test",
       "p1",
       "",
       "not signed in to p1: run tamberlode login p1"},
      {"via does not match a key", store_of({{"k", p1}}), "web.p1.test", "k", "",
       "not signed in to k: run tamberlode login k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = pick(c.store, c.target_name, c.via);
    // An empty want_key marks an error case. A failed ASSERT leaves the whole test, so the later
    // cases go unchecked until it passes.
    if (c.want_key.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The result is compared with the entry under the expected key by value, so any sign-in
      // equal in every field would also pass.
      EXPECT_EQ(*got, c.store.at(c.want_key));
    }
  }
}

}  // namespace
}  // namespace tamberlode
