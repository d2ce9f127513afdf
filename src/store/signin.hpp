// One stored sign-in, and the store: every sign-in, keyed by preview domain.
#pragma once

#include <map>
#include <string>

#include "util/timestamp.hpp"

namespace tamberlode {

struct signin {
  std::string Domain;   // preview domain reported by the edge at sign-in
  std::string Host;     // preview address: where the edge is reached and the name TLS checks
  std::string EdgeIP;   // address to dial instead of resolving Host; empty when none
  std::string Email;    // account that allowed the sign-in
  timestamp Expires;    // when the sign-in ends; the zero time when the edge said nothing
  std::string Token;    // bearer token presented to the edge

  friend bool operator==(const signin&, const signin&) = default;
};

// Keys are preview domains. std::map keeps them in byte order, which is the order the file
// is written and listed in; nothing else may rely on an order.
using signin_store = std::map<std::string, signin>;

}  // namespace tamberlode
