// The decisions of the browser sign-in.
#include "commands/login_steps.hpp"

#include <algorithm>

#include "edge/dial_target.hpp"
#include "os/clock.hpp"
#include "store/domain_scope.hpp"
#include "util/quote.hpp"

namespace tamberlode {

// The answer's interval in seconds, clamped: 0 or a negative value waits 1s, 5 waits 5s, and
// 2000000000 is cut to longest_sign_in_period, so later clock arithmetic cannot overflow.
std::chrono::seconds poll_wait(std::int64_t interval) {
  return std::chrono::seconds(
      std::clamp<std::int64_t>(interval, 1, longest_sign_in_period.count()));
}

// Unlike poll_wait the floor is zero: an expires_in of -3 gives 0s, 600 gives 600s, and anything
// past longest_sign_in_period is cut to it.
std::chrono::seconds code_lifetime(std::int64_t expires_in) {
  return std::chrono::seconds(
      std::clamp<std::int64_t>(expires_in, 0, longest_sign_in_period.count()));
}

poll_verdict judge_poll(std::string_view status) {
  if (status == "pending") return poll_verdict::pending;
  if (status == "approved") return poll_verdict::approved;
  if (status == "denied") return poll_verdict::denied;
  // An unknown, empty or differently cased status such as "Pending" ends up here and so ends the
  // attempt.
  return poll_verdict::expired;
}

std::string login_prompt(std::string_view url, std::string_view code) {
  std::string text = "Open this address in a browser where you can open the preview:\n\n  ";
  // Both come from the edge: were a control to reach the terminal, the edge could rewrite the
  // address or the code that the user is asked to check.
  text.append(visible(url));
  text.append("\n\nCheck that it shows the code ");
  text.append(visible(code));
  text.append(", then press Allow.\nWaiting\xE2\x80\xA6");  // U+2026, the ellipsis
  return text;
}

// Only domain, email, expiry and token come from the edge's answer; host and edge address are what
// this run used, not anything the edge reported.
signin signin_from_poll(const tunnelproto::CLIPoll& poll, std::string_view preview_address,
                        std::string_view edge_address) {
  signin s;
  s.Domain = poll.Domain;
  s.Host = std::string(preview_address);
  s.EdgeIP = std::string(edge_address);
  s.Email = poll.Email;
  s.Expires = poll.Expires;
  s.Token = poll.Token;
  return s;
}

std::optional<std::string> refused_domain_claim(std::string_view preview_address,
                                                std::string_view domain) {
  // The claim is judged against the TLS server name of the address, and that name is what the
  // foreign message shows; the message is built before the verdict and returned only for a
  // refusal.
  const std::string host = tls_server_name(preview_address);
  std::string why = "the edge of ";
  why.append(preview_address).append(" claimed the domain ").append(quote(domain));
  switch (judge_domain_claim(host, domain)) {
    case domain_claim::accepted:
      return std::nullopt;
    case domain_claim::foreign:
      why.append(", which does not cover ").append(host);
      break;
    case domain_claim::public_suffix:
      why.append(", a public suffix");
      break;
  }
  why.append(": the sign-in was not stored");
  return why;
}

std::string success_line(const tunnelproto::CLIPoll& poll) {
  std::string line = "\nSigned in as ";
  line.append(visible(poll.Email)).append(" for ").append(visible(poll.Domain)).append(" until ");
  line.append(short_local_time(poll.Expires)).append(".\n");
  return line;
}

}  // namespace tamberlode
