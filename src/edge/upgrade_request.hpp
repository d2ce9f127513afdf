// The HTTP/1.1 upgrade request that asks the edge to turn a connection into a tunnel to one
// target, as exact bytes.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tamberlode {

inline constexpr std::string_view tunnel_path = "/__qv/tcp";
inline constexpr std::string_view tunnel_protocol = "tamberlode-tcp/1";

// RFC 3986 percent-encoding for the target in the query: every byte but ASCII letters,
// digits and "-._~:[]" becomes '%' and two upper-case hex digits.
std::string percent_encode_target(std::string_view target);

// A header value on one line: CR and LF become blanks, blanks and tabs around it are dropped.
std::string header_value(std::string_view value);

// Whether the preview address can be the host of the request URL: a host name, an IPv4
// address or a bracketed IPv6 address, optionally followed by ':' and a decimal port.
result<void> check_preview_address(std::string_view preview_address);

// The whole request: request line, Host, User-Agent, Authorization, Connection, Upgrade, in
// that order, then the empty line. Fails when the preview address cannot form the URL.
result<std::string> upgrade_request(std::string_view preview_address, std::string_view target,
                                    std::string_view token);

}  // namespace tamberlode
