// Where a dial goes: port defaulting of the edge or preview address, and the name TLS checks.
#include "edge/dial_target.hpp"

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

TEST(DialTarget, DialAddress) {
  struct Case {
    const char* name;
    const char* preview;
    const char* edge;
    const char* want;
  };
  const Case cases[] = {
      {"preview address alone", "p1.test", "", "p1.test:443"},
      {"edge address wins", "p1.test", "203.0.113.7", "203.0.113.7:443"},
      {"bare IPv6 edge address", "p1.test", "fd00::7", "[fd00::7]:443"},
      {"IPv4 edge address with port", "p1.test", "203.0.113.7:444", "203.0.113.7:444"},
      {"IPv6 edge address with port", "p1.test", "[fd00::7]:444", "[fd00::7]:444"},
      {"preview address with port", "p1.test:444", "", "p1.test:444"},
      {"empty port is still a port", "p1.test:", "", "p1.test:"},
      {"stray bracket", "p1.test", "a]b", "a]b:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dial_address(c.preview, c.edge), c.want);
  }
}

TEST(DialTarget, TlsServerName) {
  struct Case {
    const char* name;
    const char* preview;
    const char* want;
  };
  const Case cases[] = {
      {"host name", "p1.test", "p1.test"},
      {"port is not part of the name", "p1.test:444", "p1.test"},
      {"IPv4 literal", "127.0.0.1", "127.0.0.1"},
      {"bracketed IPv6 with port", "[::1]:8443", "::1"},
      {"bracketed IPv6", "[::1]", "::1"},
      {"bare IPv6", "::1", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tls_server_name(c.preview), c.want);
  }
}

}  // namespace
}  // namespace tamberlode
