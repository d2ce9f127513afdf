// The NAME:PORT target of a tunnel: checked, trimmed and lower-cased.
//
// The host/port split follows the usual network-address rules (port after the last ':', an
// IPv6 host in brackets), but the result is the whole lower-cased text rather than one
// rebuilt from its parts, so that the edge sees what the user wrote, brackets included.
#include "cli/target.hpp"

#include "util/quote.hpp"
#include "util/unicode.hpp"

#include <optional>

namespace tamberlode::cli {
namespace {

struct host_port {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" or "[host]:port"; nothing on a malformed text.
std::optional<host_port> split_host_port(std::string_view text) {
  const auto last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::size_t no_open_from = 0;   // no '[' may stand at or after this position
  std::size_t no_close_from = 0;  // no ']' may stand at or after this position
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 != last_colon) return std::nullopt;
    host = text.substr(1, close - 1);
    no_open_from = 1;
    no_close_from = close + 1;
  } else {
    host = text.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', no_open_from) != std::string_view::npos) return std::nullopt;
  if (text.find(']', no_close_from) != std::string_view::npos) return std::nullopt;
  return host_port{host, text.substr(last_colon + 1)};
}

}  // namespace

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
