// What a refused tunnel tells the user.
#include "edge/refusal.hpp"

#include "util/unicode.hpp"

namespace tamberlode {
namespace {

// The preview address is appended after the trailing space, so the message ends with the exact
// command to run.
constexpr std::string_view signed_out_reason =
    "not signed in, or the sign-in ended: run tamberlode login ";

}  // namespace

std::string refusal_reason(unsigned status, std::string_view body,
                           std::string_view preview_address) {
  if (status == 401) {
    return std::string(signed_out_reason).append(preview_address);
  }
  // The body is cut to 512 bytes before it is trimmed; a shorter body is taken whole. An empty or
  // all-space body gives an empty reason.
  return std::string(unicode::trim_space(body.substr(0, refusal_body_limit)));
}

error refusal_error(std::string_view target, unsigned status, std::string_view body,
                    std::string_view preview_address) {
  // The target comes first, so the user sees which tunnel was refused before the reason.
  std::string message(target);
  message.append(": ").append(refusal_reason(status, body, preview_address));
  return make_error(std::move(message));
}

}  // namespace tamberlode
