// The NAME:PORT target of a tunnel: checked, trimmed and lower-cased.
//
// The text must split as HOST:PORT (util/host_port) with neither part empty, but the result is the
// whole lower-cased text rather than one rebuilt from its parts, so that the edge sees what the
// user wrote, brackets included.
#include "cli/target.hpp"

#include "util/host_port.hpp"
#include "util/quote.hpp"
#include "util/unicode.hpp"

namespace tamberlode::cli {

result<std::string> parse_target(std::string_view text) {
  std::string lowered = unicode::to_lower(unicode::trim_space(text));
  const auto parts = split_host_port(lowered);
  if (!parts || parts->host.empty() || parts->port.empty()) {
    return make_error(quote(lowered) + " is not NAME:PORT");
  }
  return lowered;
}

std::string_view target_name(std::string_view target) noexcept {
  return target.substr(0, target.find(':'));
}

}  // namespace tamberlode::cli
