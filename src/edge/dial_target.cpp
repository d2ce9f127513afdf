// Where a dial to the edge goes.
#include "edge/dial_target.hpp"

namespace tamberlode {

// The edge address wins whenever it is non-empty. A text that already splits as HOST:PORT is kept
// unchanged; otherwise port 443 is added, so "edge" becomes "edge:443".
std::string dial_address(std::string_view preview_address, std::string_view edge_address) {
  const std::string_view text = edge_address.empty() ? preview_address : edge_address;
  if (split_host_port(text)) {
    return std::string(text);
  }
  std::string out;
  // A text that did not split but still holds a colon is taken as a bare IPv6 literal, so it is
  // bracketed to keep its colons apart from the port's.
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
    // A bracketed literal that did not split, such as "[::1]", is named "::1".
    preview_address = preview_address.substr(1, preview_address.size() - 2);
  }
  return std::string(preview_address);
}

}  // namespace tamberlode
