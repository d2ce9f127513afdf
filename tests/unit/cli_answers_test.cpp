// The control answers' field tables: every key reaches its field, and each field takes only
// its own kind. How JSON text is read (letter case, unknown keys, nulls, malformed text) is the
// shared reader's, tested with it.
#include "tunnelproto/cli_answers.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamberlode::tunnelproto {
namespace {

// Tests decode_answer against the CLIStart and CLIPoll records. The first two tests use keys in
// mixed letter case (CODE, Url, Expires_In, TOKEN) and an unknown key holding nested values, and
// expect every field to be filled. The start test checks that an interval of INT64_MAX and a
// negative expires_in come through unchanged. The poll test checks that expires keeps its
// fractional second and its -07:00 offset when format_rfc3339 writes it back. The last test gives
// each record fields of the wrong JSON kind and expects every one of those decodes to fail.
TEST(CliAnswers, StartFillsEveryField) {
  CLIStart s;
  const auto r = decode_answer(
      R"({"CODE":"ABCD-1234","Url":"https://p1.test/x?a=1&b=2","poll_token":"pt",
          "interval":9223372036854775807,"Expires_In":-600,"extra":[1,{"x":null}]})",
      s);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(s.Code, "ABCD-1234");
  EXPECT_EQ(s.URL, "https://p1.test/x?a=1&b=2");
  EXPECT_EQ(s.PollToken, "pt");
  EXPECT_EQ(s.Interval, INT64_MAX);
  EXPECT_EQ(s.ExpiresIn, -600);
}

TEST(CliAnswers, PollFillsEveryField) {
  CLIPoll p;
  const auto r = decode_answer(
      R"({"status":"approved","TOKEN":"tok","domain":"p1.test","host":"edge.p1.test",
          "email":"dev@p1.test","expires":"2030-01-02T03:04:05.5-07:00"})",
      p);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(p.Status, "approved");
  EXPECT_EQ(p.Token, "tok");
  EXPECT_EQ(p.Domain, "p1.test");
  EXPECT_EQ(p.Host, "edge.p1.test");
  EXPECT_EQ(p.Email, "dev@p1.test");
  EXPECT_EQ(format_rfc3339(p.Expires), "2030-01-02T03:04:05.5-07:00");
}

TEST(CliAnswers, EachFieldTakesOnlyItsKind) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case start_cases[] = {
      {"string interval", R"({"code":"c","interval":"5"})"},
      {"fraction in expires_in", R"({"code":"c","expires_in":60.5})"},
      {"number for the code", R"({"code":5})"},
  };
  for (const auto& c : start_cases) {
    SCOPED_TRACE(c.name);
    CLIStart s;
    EXPECT_FALSE(decode_answer(c.body, s).has_value());
  }
  const Case poll_cases[] = {
      {"expires not a date-time", R"({"status":"approved","expires":"tomorrow"})"},
      {"expires a number", R"({"status":"approved","expires":1700000000})"},
      {"status a boolean", R"({"status":true})"},
  };
  for (const auto& c : poll_cases) {
    SCOPED_TRACE(c.name);
    CLIPoll p;
    EXPECT_FALSE(decode_answer(c.body, p).has_value());
  }
}

}  // namespace
}  // namespace tamberlode::tunnelproto
