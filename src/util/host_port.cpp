// HOST:PORT text split into its host and its port.
#include "util/host_port.hpp"

#include <string>

namespace tamberlode {

std::optional<host_port> split_host_port(std::string_view text) {
  // The last colon, so "[::1]:443" splits before the port rather than inside the address.
  const auto last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return std::nullopt;

  std::string_view host;
  // Brackets may only enclose the host: no '[' after the opening one, no ']' after the
  // closing one.
  std::size_t no_open_from = 0;
  std::size_t no_close_from = 0;
  // text is not empty here, since rfind found a colon.
  if (text.front() == '[') {
    const auto close = text.find(']');
    // The closing bracket must stand right before the last colon: "[::1]x:443" and "[::1]" both
    // fail.
    if (close == std::string_view::npos || close + 1 != last_colon) return std::nullopt;
    host = text.substr(1, close - 1);
    // From 1, so the opening bracket itself does not count as a second '['.
    no_open_from = 1;
    no_close_from = close + 1;
  } else {
    host = text.substr(0, last_colon);
    // "::1:443" fails here: its host "::1" holds a colon and has no brackets.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', no_open_from) != std::string_view::npos ||
      text.find(']', no_close_from) != std::string_view::npos) {
    return std::nullopt;
  }
  return host_port{std::string(host), std::string(text.substr(last_colon + 1))};
}

std::optional<std::string> listen_port(std::string_view port) {
  // Empty is a valid port, returned as empty text rather than nullopt.
  if (port.empty()) return std::string();
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // "http" passes through unchecked for the lookup to resolve.
  if (is_letter(port.front())) return std::string(port);
  bool negative = false;
  if (port.front() == '+' || port.front() == '-') {
    negative = port.front() == '-';
    port.remove_prefix(1);
  }
  // A lone sign, "+" or "-", is no number.
  if (port.empty()) return std::nullopt;
  constexpr unsigned highest_port = 65535;
  unsigned value = 0;
  for (const char c : port) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // value is at most 65535 before each step, so it never exceeds 655359 and cannot wrap.
    if (value > highest_port) return std::nullopt;  // stops before the number can overflow
  }
  // "-0" is accepted and comes back as "0".
  if (negative && value != 0) return std::nullopt;
  // Leading zeros and the sign drop out: "+0080" becomes "80".
  return std::to_string(value);
}

}  // namespace tamberlode
