// Where a dial to the edge goes.
#include "edge/dial_target.hpp"

namespace tamberlode {

std::optional<host_port> split_host_port(std::string_view text) {
  const auto last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host;
  // Brackets may only enclose the host: no '[' after the opening one, no ']' after the
  // closing one.
  std::size_t open_end = 0;
  std::size_t close_end = 0;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 != last_colon) {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    open_end = 1;
    close_end = close + 1;
  } else {
    host = text.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (text.find('[', open_end) != std::string_view::npos ||
      text.find(']', close_end) != std::string_view::npos) {
    return std::nullopt;
  }
  return host_port{std::string(host), std::string(text.substr(last_colon + 1))};
}

std::string dial_address(std::string_view preview_address, std::string_view edge_address) {
  const std::string_view text = edge_address.empty() ? preview_address : edge_address;
  if (split_host_port(text)) {
    return std::string(text);
  }
  std::string out;
  if (text.find(':') == std::string_view::npos) {
    out.append(text);
  } else {
    out.append("[").append(text).append("]");
  }
  out.append(":").append(default_edge_port);
  return out;
}

std::string tls_server_name(std::string_view preview_address) {
  if (auto split = split_host_port(preview_address)) {
    return std::move(split->host);
  }
  // A bare IPv6 literal, possibly bracketed without a port.
  if (preview_address.size() >= 2 && preview_address.front() == '[' &&
      preview_address.back() == ']') {
    preview_address = preview_address.substr(1, preview_address.size() - 2);
  }
  return std::string(preview_address);
}

}  // namespace tamberlode
