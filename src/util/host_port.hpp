// HOST:PORT text split into its host and its port, by the usual network-address rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamberlode {

struct host_port {
  std::string host;  // without brackets; may be empty
  std::string port;  // not checked: may be any text, even empty
};

// Splits HOST:PORT or [HOST]:PORT at the last ':'. HOST may hold no ':' unless bracketed,
// and brackets may stand nowhere else. Fails (nullopt) on anything else, a bare IPv6
// address included.
std::optional<host_port> split_host_port(std::string_view text);

}  // namespace tamberlode
