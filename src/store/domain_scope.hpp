// What a sign-in's domain speaks for: the names it covers by whole labels, and whether the edge
// of a preview may claim it at all.
#pragma once

#include <string_view>

namespace tamberlode {

// A domain covers itself and every name below it by whole labels: p1.test covers p1.test,
// web.p1.test and a.b.p1.test, but not webp1.test. Exact and case-sensitive.
bool covers(std::string_view domain, std::string_view name) noexcept;

// Whether the Public Suffix List names domain as a suffix under which anyone may register
// names: "com", "co.uk", "github.io", and any single label that no rule names, such as "test".
// The domain is expected lower-case, as preview addresses are.
bool is_public_suffix(std::string_view domain);

enum class domain_claim { accepted, foreign, public_suffix };

// Judges the domain that the edge of a preview claims for a new sign-in, given the host of the
// preview address (without its port or brackets). The edge speaks for its own preview only: the
// domain must cover the host, and it must not be a public suffix, under which a sign-in would
// cover other people's previews. An IP address has no parents: only the address itself is
// accepted for it. An empty domain is accepted: it covers no name at all.
domain_claim judge_domain_claim(std::string_view host, std::string_view domain);

}  // namespace tamberlode
