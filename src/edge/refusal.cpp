// What a refused tunnel tells the user.
#include "edge/refusal.hpp"

namespace tamberlode {
namespace {

constexpr std::string_view signed_out_reason =
    "not signed in, or the sign-in ended: run tamberlode login ";

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string refusal_reason(unsigned status, std::string_view body,
                           std::string_view preview_address) {
  if (status == 401) {
    return std::string(signed_out_reason).append(preview_address);
  }
  return std::string(trim_white_space(body.substr(0, refusal_body_limit)));
}

error refusal_error(std::string_view target, unsigned status, std::string_view body,
                    std::string_view preview_address) {
  std::string message(target);
  message.append(": ").append(refusal_reason(status, body, preview_address));
  return make_error(std::move(message));
}

}  // namespace tamberlode
