// Which domains the edge of a preview may claim: whole labels above or at the preview's host,
// never a public suffix. Run on every platform's build, so that each judges alike.
#include "store/domain_scope.hpp"

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

TEST(DomainScope, JudgesTheClaimedDomainAgainstThePreviewsHost) {
  struct Case {
    const char* name;
    const char* host;
    const char* domain;
    domain_claim want;
  };
  using enum domain_claim;
  const Case cases[] = {
      {"the host itself", "p1.test", "p1.test", accepted},
      {"a parent", "web.p1.test", "p1.test", accepted},
      {"a parent two labels up", "a.b.p1.test", "p1.test", accepted},
      {"no domain: covers nothing", "p1.test", "", accepted},
      {"another preview", "p1.test", "p2.test", foreign},
      {"a name below the host", "p1.test", "web.p1.test", foreign},
      {"a suffix that is not whole labels", "webp1.test", "p1.test", foreign},
      {"letters in another case", "p1.test", "P1.test", foreign},
      {"a final dot", "p1.test", "p1.test.", foreign},
      {"a single label no rule names", "p1.test", "test", public_suffix},
      {"a top-level domain", "shop.example.com", "com", public_suffix},
      {"a registry's suffix of two labels", "shop.co.uk", "co.uk", public_suffix},
      {"a hosting provider's suffix", "me.github.io", "github.io", public_suffix},
      {"a wildcard rule", "shop.x.kawasaki.jp", "x.kawasaki.jp", public_suffix},
      {"an exception to a wildcard", "www.city.kawasaki.jp", "city.kawasaki.jp", accepted},
      {"an internationalised suffix in punycode", "shop.xn--p1ai", "xn--p1ai", public_suffix},
      {"a name under a public suffix", "shop.example.co.uk", "example.co.uk", accepted},
      {"a host that is itself a public suffix", "localhost", "localhost", public_suffix},
      {"an IPv4 address itself", "127.0.0.1", "127.0.0.1", accepted},
      {"an IPv4 address's last labels", "127.0.0.1", "0.0.1", foreign},
      {"an IPv6 address itself", "::1", "::1", accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_domain_claim(c.host, c.domain), c.want);
  }
}

}  // namespace
}  // namespace tamberlode
