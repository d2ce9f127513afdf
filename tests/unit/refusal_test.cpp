// A refused upgrade as the user reads it.
#include "edge/refusal.hpp"

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

// For 401 the body is dropped and a fixed hint names the login address. For every other status,
// 200 included, the message is the target, a colon and the body's first 512 bytes, with Unicode
// white space trimmed at both ends and inner line breaks and invalid bytes kept.
TEST(Refusal, Messages) {
  // 514 bytes in all, so cutting at 512 keeps the 510 x and two of the y.
  const std::string long_body = std::string(510, 'x') + "yyyy";
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"401 hides the body", 401, "token expired",
       "web:22: not signed in, or the sign-in ended: run tamberlode login p1.test:8443"},
      {"403 trimmed", 403, " \t no access\r\n ", "web:22: no access"},
      {"502 empty", 502, "", "web:22: "},
      {"only the first 512 bytes", 500, long_body, "web:22: " + std::string(510, 'x') + "yy"},
      {"200 is a refusal too", 200, "ok\n", "web:22: ok"},
      {"inner line breaks stay", 404, "no such\ntarget\n", "web:22: no such\ntarget"},
      {"Unicode white space", 403, "\u3000\u00a0no access\u2028", "web:22: no access"},
      {"bytes that are not UTF-8 stay", 403, " \xff\xfe ", "web:22: \xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_error("web:22", c.status, c.body, "p1.test:8443").message(), c.want);
  }
}

}  // namespace
}  // namespace tamberlode
