// The answer records of the edge's sign-in control calls.
#pragma once

#include <cstdint>
#include <string>

#include "util/timestamp.hpp"

namespace tamberlode::tunnelproto {

// Answer of "/__qv/cli/start".
struct CLIStart {
  std::string Code;       // the code the browser page shows
  std::string URL;        // the address the user opens
  std::string PollToken;  // sent back with every poll
  std::int64_t Interval = 0;   // seconds between polls (below 1 counts as 1)
  std::int64_t ExpiresIn = 0;  // seconds until the attempt expires
};

// Answer of "/__qv/cli/poll".
struct CLIPoll {
  std::string Status;  // "pending", "approved", "denied"; anything else counts as expired
  std::string Token;
  std::string Domain;
  std::string Host;
  std::string Email;
  timestamp Expires;
};

}  // namespace tamberlode::tunnelproto
