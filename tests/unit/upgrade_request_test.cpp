// The upgrade request's exact bytes, the target's encoding and the preview address check.
#include "edge/upgrade_request.hpp"

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

// Pins the request line with the target as given, then the headers in a fixed order and the blank
// line that ends the head.
TEST(UpgradeRequest, ExactBytes) {
  const auto request = upgrade_request("p1.test", "web.p1.test:22", "tok-123");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(*request,
            "GET /__qv/tcp?target=web.p1.test:22 HTTP/1.1\r\n"
            "Host: p1.test\r\n"
            "User-Agent: tamberlode/0.1.0\r\n"
            "Authorization: Bearer tok-123\r\n"
            "Connection: Upgrade\r\n"
            "Upgrade: tamberlode-tcp/1\r\n"
            "\r\n");
}

// The Host header keeps the preview address as given, port and brackets included, and the brackets
// of an IPv6 target are not percent-encoded.
TEST(UpgradeRequest, HostKeepsPortAndBrackets) {
  const auto request = upgrade_request("[::1]:8443", "[fd00::1]:22", "t");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->substr(0, request->find("User-Agent")),
            "GET /__qv/tcp?target=[fd00::1]:22 HTTP/1.1\r\nHost: [::1]:8443\r\n");
}

// CR and LF in the token each become a blank and trailing blanks and tabs are dropped, so
// "tok\r\nX-Injected: 1 \t" becomes "tok  X-Injected: 1" and cannot start a header line of its
// own.
TEST(UpgradeRequest, TokenStaysOnOneLine) {
  const auto request = upgrade_request("p1.test", "web:22", "tok\r\nX-Injected: 1 \t");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_NE(request->find("\r\nAuthorization: Bearer tok  X-Injected: 1\r\nConnection: Upgrade"),
            std::string::npos)
      << *request;
  EXPECT_EQ(request->find("\r\nX-Injected"), std::string::npos);
}

// With an empty token, "Bearer" is followed directly by CRLF, with no blank left behind.
TEST(UpgradeRequest, EmptyTokenLeavesNoTrailingBlank) {
  const auto request = upgrade_request("p1.test", "web:22", "");
  ASSERT_TRUE(request);
  EXPECT_NE(request->find("\r\nAuthorization: Bearer\r\n"), std::string::npos);
}

// Letters, digits, '.', '-', '_', '~', ':' and brackets pass unchanged; every other byte, each
// byte of a non-ASCII character included, becomes '%' and two uppercase hex digits, e.g. '&'
// becomes %26.
TEST(UpgradeRequest, PercentEncoding) {
  struct Case {
    const char* name;
    const char* target;
    const char* want;
  };
  const Case cases[] = {
      {"ordinary name", "web.p1.test:22", "web.p1.test:22"},
      {"bracketed IPv6", "[fd00::1]:22", "[fd00::1]:22"},
      {"unreserved marks", "a-b_c~d:1", "a-b_c~d:1"},
      {"ampersand", "a&b:1", "a%26b:1"},
      {"hash", "a#b:1", "a%23b:1"},
      {"percent", "a%b:1", "a%25b:1"},
      {"plus", "a+b:1", "a%2Bb:1"},
      {"blank", "a b:1", "a%20b:1"},
      {"equals and slash", "a=b/c:1", "a%3Db%2Fc:1"},
      {"non-ASCII bytes", "\xc3\xa9:1", "%C3%A9:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_encode_target(c.target), c.want);
  }
}

// The preview address must be a host, a bracketed IPv6 address or either with a numeric port;
// anything that would change the URL's meaning or break the request line, such as user info, a
// path, a query, percent signs, blanks or control bytes, is refused.
TEST(UpgradeRequest, PreviewAddressMustFormAUrl) {
  struct Case {
    const char* name;
    const char* preview;
    bool ok;
  };
  const Case cases[] = {
      {"host name", "p1.test", true},
      {"host name and port", "p1.test:8443", true},
      {"IPv4 and port", "127.0.0.1:8443", true},
      {"bracketed IPv6", "[::1]", true},
      {"bracketed IPv6 and port", "[fd00::7]:444", true},
      {"empty", "", false},
      {"port alone", ":443", false},
      {"blank", "p1 test", false},
      {"control character", "p1.test\x01", false},
      {"line feed", "p1.test\n", false},
      {"slash", "p1.test/x", false},
      {"question mark", "p1.test?x", false},
      {"hash", "p1.test#x", false},
      {"user info", "me@p1.test", false},
      {"port not a number", "p1.test:https", false},
      {"bare IPv6", "fd00::7", false},
      {"bracket not closed", "[::1", false},
      {"percent", "p1%2etest", false},
      {"non-ASCII", "\xc3\xa9.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = upgrade_request(c.preview, "web:22", "t");
    EXPECT_EQ(request.has_value(), c.ok);
  }
  // A refusal names the rejected address in quotes and the forms that are accepted.
  const auto bad = upgrade_request("p1 test", "web:22", "t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "\"p1 test\" is not a valid preview address: expected HOST or HOST:PORT");
}

}  // namespace
}  // namespace tamberlode
