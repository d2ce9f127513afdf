// The answer records of the edge's sign-in control calls, and their reading from an answer
// body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace tamberlode::tunnelproto {

// Answer of "/__qv/cli/start".
struct CLIStart {
  std::string Code;            // the code the browser page shows
  std::string URL;             // the address the user opens
  std::string PollToken;       // sent back with every poll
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

// Fill a record from an answer body that must hold exactly one JSON value. Keys match without
// regard to letter case, unknown keys are skipped and null leaves a field as it was. A member of
// the wrong kind, or anything but white space after the value, fails the decoding; the fields
// read before and after such a member keep what they got.
result<void> decode_answer(std::string_view body, CLIStart& into);
result<void> decode_answer(std::string_view body, CLIPoll& into);

}  // namespace tamberlode::tunnelproto
