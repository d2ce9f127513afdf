// The decisions of the browser sign-in, apart from its waiting and its calls: how long to wait,
// when the code expires, what a poll answer means, and what is stored and shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/signin.hpp"
#include "tunnelproto/cli_answers.hpp"

namespace tamberlode {

// Longest wait or expiry that is taken as given; longer ones are shortened to it, so that no
// answer can make a clock value overflow. About 31 years: forever, for a sign-in.
inline constexpr std::chrono::seconds longest_sign_in_period{1'000'000'000};

// The pause before each poll: the answer's interval, at least one second.
std::chrono::seconds poll_wait(std::int64_t interval);

// How long after the prompt the code expires; none at all for zero or less.
std::chrono::seconds code_lifetime(std::int64_t expires_in);

enum class poll_verdict { pending, approved, denied, expired };

// The attempt's state as the poll answer's status says it, compared exactly; any status but
// the three known ones means the attempt is over.
poll_verdict judge_poll(std::string_view status);

// The prompt, filled with the start answer's address and code, made visible (quote.hpp). It
// ends behind "Waiting…" with no line end, so that the cursor waits there.
std::string login_prompt(std::string_view url, std::string_view code);

// The sign-in as it is stored: the poll answer's fields, with the preview address the user
// gave and the edge address of this run.
signin signin_from_poll(const tunnelproto::CLIPoll& poll, std::string_view preview_address,
                        std::string_view edge_address);

// Why the approved sign-in may not be stored under the domain that the edge claims for it,
// or nothing when it may: the edge of a preview speaks only for a domain that covers the
// preview address's host and is not a public suffix (store/domain_scope.hpp).
std::optional<std::string> refused_domain_claim(std::string_view preview_address,
                                                std::string_view domain);

// "\nSigned in as <email> for <domain> until <short local time>.\n", the edge's texts made
// visible.
std::string success_line(const tunnelproto::CLIPoll& poll);

}  // namespace tamberlode
