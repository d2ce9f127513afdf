// HOST:PORT splitting: where the port starts, brackets around an IPv6 host, and every text
// that does not split; and which ports a listener takes.
#include "util/host_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamberlode {
namespace {

// The split happens at the last colon. Brackets are only accepted around the whole host: "[" must
// be the first character and "]" must come right before that last colon. Any other bracket,
// anywhere, makes the split fail. A host that contains colons therefore needs brackets: "a:b:c"
// fails. "[a]:b:1" also fails, because the colon after "]" is not the last one. The port text is
// not checked here.
TEST(HostPort, Splits) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"name and port", "p1.test:444", true, "p1.test", "444"},
      {"bracketed IPv6", "[fd00::7]:22", true, "fd00::7", "22"},
      {"port is not examined", "web:ssh", true, "web", "ssh"},
      {"empty host", ":22", true, "", "22"},
      {"empty port", "p1.test:", true, "p1.test", ""},
      {"empty brackets", "[]:22", true, "", "22"},
      {"inner blank is part of the host", "a b:1", true, "a b", "1"},
      {"empty", "", false, "", ""},
      {"no colon", "p1.test", false, "", ""},
      {"bare IPv6", "fd00::7", false, "", ""},
      {"too many colons", "a:b:c", false, "", ""},
      {"bracket not followed by the last colon", "[fd00::7]22", false, "", ""},
      {"bracket followed by a colon that is not the last", "[a]:b:1", false, "", ""},
      {"bracketed without port", "[fd00::7]", false, "", ""},
      {"unclosed bracket", "[a:1", false, "", ""},
      {"second opening bracket", "[[fd00::7]:22", false, "", ""},
      {"opening bracket inside the brackets", "[a[b]:1", false, "", ""},
      {"second closing bracket", "[a]]:1", false, "", ""},
      {"opening bracket inside the host", "a[b:1", false, "", ""},
      {"closing bracket without opening", "a]b:1", false, "", ""},
      {"bracket in the port", "a:[", false, "", ""},
      {"closing bracket after the host", "[::1]:2]", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = split_host_port(c.text);
    // ASSERT ends the whole test at the first case whose result differs. This also keeps host and
    // port from being read out of an empty result.
    ASSERT_EQ(split.has_value(), c.ok);
    if (split) {
      EXPECT_EQ(split->host, c.host);
      EXPECT_EQ(split->port, c.port);
    }
  }
}

// An empty port stays empty. A decimal number with an optional sign is normalised and must lie
// between 0 and 65535. A value out of range is refused rather than wrapped: 70000 would wrap to
// 70000 - 65536 = 4464. "-0" is zero and is accepted, while "-1" is refused. A word like "ssh"
// passes through unchanged as a service name, but blanks around the digits and hexadecimal text
// are refused.
TEST(HostPort, ListenPort) {
  struct Case {
    const char* name;
    const char* port;
    std::optional<std::string> looked_up;
  };
  const Case cases[] = {
      {"empty: the system picks", "", ""},
      {"zero", "0", "0"},
      {"highest", "65535", "65535"},
      {"leading zeros dropped", "00022", "22"},
      {"plus sign", "+80", "80"},
      {"minus zero", "-0", "0"},
      {"service name", "ssh", "ssh"},
      {"one beyond the highest", "65536", std::nullopt},
      {"wraps to 4464", "70000", std::nullopt},
      {"longer than any integer", "184467440737095516160080", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"sign alone", "+", std::nullopt},
      {"blank before the digits", " 80", std::nullopt},
      {"blank after the digits", "80 ", std::nullopt},
      {"hexadecimal", "0x50", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt means the port is refused. Any other value is the text that a lookup would receive.
    EXPECT_EQ(listen_port(c.port), c.looked_up);
  }
}

}  // namespace
}  // namespace tamberlode
