// The status listing as users read it: order, fields, expiry in the local time zone.
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {
namespace {

class Status : public ::testing::Test {
 protected:
  // Runs the binary with "status" followed by `extra`. TAMBERLODE_CONFIG points at this test's
  // store, and TZ is set to the POSIX zone string given, so expiry times are printed in that zone.
  program_run status(const std::string& tz, std::vector<std::string> extra = {}) {
    program_options o;
    o.args = {"status"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env["TAMBERLODE_CONFIG"] = store_;
    o.env["TZ"] = tz;
    return run_program(tamberlode_binary(), o);
  }
  temp_dir dir_;
  // Members initialize in declaration order, so dir_ exists before file() is called on it. The
  // path only names cfg/tokens.json; nothing is created until a test writes it.
  std::string store_ = dir_.file("cfg/tokens.json");
};

// A store file that does not exist counts as signed out: the message goes to stdout, stderr stays
// empty and the exit status is 0.
TEST_F(Status, WithoutStoreFile) {
  const auto r = status("UTC0");
  EXPECT_EQ(r.out, "Not signed in.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Status, EmptyAndNullStoresAreNotSignedIn) {
  // Three spellings of "no sign-ins": an empty object, JSON null, and an empty object with
  // whitespace around it.
  for (const char* content : {"{}", "null", " {\n}\n"}) {
    SCOPED_TRACE(content);
    dir_.write("cfg/tokens.json", content);
    const auto r = status("UTC0");
    EXPECT_EQ(r.out, "Not signed in.\n");
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST_F(Status, ListsInKeyByteOrderWithLocalTimes) {
  // Written out of order; "Z.test" sorts before "a.test" because capitals come first.
  dir_.write("cfg/tokens.json", R"({
    "c.test": {"domain": "c.test", "host": "c.test", "email": "", "expires": "2099-03-07T09:05:00+01:00", "token": "t3"},
    "a.test": {"domain": "shown.test", "host": "edge.a.test", "edge_ip": "127.0.0.1", "email": "a@x.test", "expires": "2098-12-31T23:30:00Z", "token": "t1"},
    "Z.test": {"domain": "Z.test", "host": "z.test", "email": "z@x.test", "expires": "2001-01-01T00:00:00Z", "token": "t2"},
    "n.test": {"domain": "n.test", "host": "n.test", "email": "n@x.test", "token": "t4"}
  })");
  // "XST-2" has no daylight rule and lies two hours east of UTC, since POSIX inverts the sign.
  // a.test at 23:30Z becomes 01:30 the next day, and c.test at 09:05+01:00 (08:05Z) becomes 10:05.
  // Each line shows the entry's domain field, not its key. An empty email leaves two spaces after
  // "as". A missing expiry prints "expired". The extra words do not change the listing.
  const auto r = status("XST-2", {"ignored", "--words"});
  EXPECT_EQ(r.out,
            "Z.test  via z.test  as z@x.test  expired\n"
            "shown.test  via edge.a.test  as a@x.test  until Thu 1 Jan 01:30\n"
            "c.test  via c.test  as   until Sat 7 Mar 10:05\n"
            "n.test  via n.test  as n@x.test  expired\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);

  // "XST5" is five hours west, so 23:30Z on 31 Dec becomes 18:30 the same day.
  const auto west = status("XST5");
  EXPECT_NE(west.out.find("until Wed 31 Dec 18:30\n"), std::string::npos) << west.out;
}

// The path in the variable, the folder's name and the listing pass every character unchanged.
TEST_F(Status, StoreInAFolderNamedBeyondAscii) {
  // write() returns the path of the file it wrote; that path goes into the variable unchanged,
  // instead of store_.
  const std::string path = dir_.write(
      "J\u00f6rg \u6771/tokens.json",
      R"({"p\u00e9.test": {"domain": "p\u00e9.test", "host": "p\u00e9.test", "email": "\u00e5@b.c",
           "expires": "2099-01-01T00:00:00Z", "token": "t"}})");
  program_options o;
  o.args = {"status"};
  o.env["TAMBERLODE_CONFIG"] = path;
  o.env["TZ"] = "UTC0";
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.out, "p\u00e9.test  via p\u00e9.test  as \u00e5@b.c  until Thu 1 Jan 00:00\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Status, TokensAreNeverShown) {
  dir_.write("cfg/tokens.json",
             R"({"p1.test": {"domain": "p1.test", "host": "p1.test", "edge_ip": "10.9.8.7",
                 "email": "a@b.c", "expires": "2099-01-01T00:00:00Z", "token": "SECRET-TOKEN"}})");
  const auto r = status("UTC0");
  EXPECT_EQ(r.out, "p1.test  via p1.test  as a@b.c  until Thu 1 Jan 00:00\n");
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(r.out.find("10.9.8.7"), std::string::npos);
}

TEST_F(Status, BadStoreFails) {
  struct Case {
    const char* name;
    const char* content;
  };
  // Every case must fail the same way: nothing on stdout, one error line and exit status 1.
  const Case cases[] = {
      {"zero bytes", ""},
      {"not json", "tokens"},
      {"array", "[]"},
      {"sign-in of wrong kind", R"({"p1.test": 5})"},
      {"token of wrong kind", R"({"p1.test": {"token": 5}})"},
      {"bad time", R"({"p1.test": {"expires": "yesterday"}})"},
      {"trailing data", "{} {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("cfg/tokens.json", c.content);
    const auto r = status("UTC0");
    EXPECT_EQ(r.out, "");
    // rfind at position 0 works as a starts-with test.
    EXPECT_EQ(r.err.rfind("tamberlode: ", 0), 0u) << r.err;
    // The only newline is the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.exit_status, 1);
    // A failed status must leave the store byte for byte as it was.
    EXPECT_EQ(temp_dir::read(store_), c.content);
  }
}

}  // namespace
}  // namespace tamberlode::test
