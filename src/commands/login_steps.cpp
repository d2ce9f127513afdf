// The decisions of the browser sign-in.
#include "commands/login_steps.hpp"

#include <algorithm>

namespace tamberlode {

std::chrono::seconds poll_wait(std::int64_t interval) {
  return std::chrono::seconds(
      std::clamp<std::int64_t>(interval, 1, longest_sign_in_period.count()));
}

std::chrono::seconds code_lifetime(std::int64_t expires_in) {
  return std::chrono::seconds(
      std::clamp<std::int64_t>(expires_in, 0, longest_sign_in_period.count()));
}

poll_verdict judge_poll(std::string_view status) {
  if (status == "pending") return poll_verdict::pending;
  if (status == "approved") return poll_verdict::approved;
  if (status == "denied") return poll_verdict::denied;
  return poll_verdict::expired;
}

std::string login_prompt(std::string_view url, std::string_view code) {
  std::string text = "Open this address in a browser where you can open the preview:\n\n  ";
  text.append(url);
  text.append("\n\nCheck that it shows the code ");
  text.append(code);
  text.append(", then press Allow.\nWaiting\xE2\x80\xA6");  // U+2026, the ellipsis
  return text;
}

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

std::string success_line(const tunnelproto::CLIPoll& poll) {
  std::string line = "\nSigned in as ";
  line.append(poll.Email).append(" for ").append(poll.Domain).append(" until ");
  line.append(short_local_time(poll.Expires)).append(".\n");
  return line;
}

}  // namespace tamberlode
