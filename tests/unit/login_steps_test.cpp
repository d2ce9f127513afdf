// The sign-in's decisions: pacing, expiry, what a poll status means, what is stored and shown.
#include "commands/login_steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "support/environment.hpp"

namespace tamberlode {
namespace {

using std::chrono::seconds;

// poll_wait turns the server's interval in seconds into a wait. A positive value is kept and
// anything below one becomes one second, so a zero or negative interval never makes the poll loop
// run without pause. A value no clock can hold is capped at longest_sign_in_period, and INT64_MIN
// and INT64_MAX check that the clamp holds at both ends of the range.
TEST(LoginSteps, WaitIsAtLeastOneSecond) {
  struct Case {
    const char* name;
    std::int64_t interval;
    seconds wait;
  };
  const Case cases[] = {
      {"given", 5, seconds(5)},
      {"one", 1, seconds(1)},
      {"zero", 0, seconds(1)},
      {"negative", -30, seconds(1)},
      {"smallest", INT64_MIN, seconds(1)},
      {"beyond any clock", INT64_MAX, longest_sign_in_period},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(poll_wait(c.interval), c.wait);
  }
}

// code_lifetime clamps a code's lifetime in seconds to between zero and longest_sign_in_period:
// 600 stays 600 s, while 0, -1 and INT64_MIN all give zero, so a code that has already lapsed gets
// no time at all.
TEST(LoginSteps, CodeLifetime) {
  EXPECT_EQ(code_lifetime(600), seconds(600));
  EXPECT_EQ(code_lifetime(0), seconds(0));
  EXPECT_EQ(code_lifetime(-1), seconds(0));
  EXPECT_EQ(code_lifetime(INT64_MIN), seconds(0));
  EXPECT_EQ(code_lifetime(INT64_MAX), longest_sign_in_period);
  // The longest period still fits on the steady clock from any present moment.
  const auto far = std::chrono::steady_clock::now() + longest_sign_in_period;
  EXPECT_GT(far, std::chrono::steady_clock::now());
}

// Statuses are matched whole and with exact case. Only pending, approved and denied keep their
// meaning; every other text, including the empty one, one with a trailing blank, Approved and
// DENIED, is read as expired.
TEST(LoginSteps, JudgesPollStatusExactly) {
  struct Case {
    const char* status;
    poll_verdict verdict;
  };
  const Case cases[] = {
      {"pending", poll_verdict::pending},  {"approved", poll_verdict::approved},
      {"denied", poll_verdict::denied},    {"", poll_verdict::expired},
      {"expired", poll_verdict::expired},  {"Approved", poll_verdict::expired},
      {"pending ", poll_verdict::expired}, {"DENIED", poll_verdict::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(judge_poll(c.status), c.verdict);
  }
}

// Compared byte for byte: the blank lines, the two-space indent and the closing ellipsis character
// are all part of what is expected.
TEST(LoginSteps, Prompt) {
  EXPECT_EQ(login_prompt("https://p1.test/a", "WXYZ-12"),
            "Open this address in a browser where you can open the preview:\n\n"
            "  https://p1.test/a\n\n"
            "Check that it shows the code WXYZ-12, then press Allow.\n"
            "Waiting\u2026");
}

TEST(LoginSteps, StoresTheAnswerAsItCame) {
  tunnelproto::CLIPoll poll;
  poll.Status = "approved";
  poll.Token = "tok";
  poll.Domain = "p1.test";
  poll.Host = "ignored.example";
  poll.Email = "dev@p1.test";
  poll.Expires = *parse_rfc3339("2030-03-05T09:07:00+01:00");
  // Host and edge address come from the second and third arguments, not from the poll: its Host
  // ignored.example appears nowhere in the expected sign-in, and its Status is not kept.
  const signin s = signin_from_poll(poll, "p1.test:8443", "127.0.0.1:9");
  EXPECT_EQ(s,
            (signin{"p1.test", "p1.test:8443", "127.0.0.1:9", "dev@p1.test", poll.Expires, "tok"}));
  // Nothing is examined: an answer without domain or token is stored as such.
  const signin bare = signin_from_poll(tunnelproto::CLIPoll{}, "p1.test", "");
  EXPECT_EQ(bare, (signin{"", "p1.test", "", "", timestamp{}, ""}));
}

TEST(LoginSteps, SuccessLineInLocalTime) {
  tunnelproto::CLIPoll poll;
  poll.Email = "dev@p1.test";
  poll.Domain = "p1.test";
  poll.Expires = *parse_rfc3339("2030-03-05T09:07:00+01:00");
  {
    // XST-2 is a POSIX zone two hours east of UTC, so 09:07+01:00, which is 08:07 UTC, is shown as
    // 10:07; tzset makes the C library take up the changed TZ.
    const test::scoped_env tz("TZ", "XST-2");
    ::tzset();
    EXPECT_EQ(success_line(poll),
              "\nSigned in as dev@p1.test for p1.test until Tue 5 Mar 10:07.\n");
  }
  ::tzset();  // the time zone the test process had
}

}  // namespace
}  // namespace tamberlode
