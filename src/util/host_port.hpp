// HOST:PORT text split into its host and its port, by the usual network-address rules, and the
// port that a listener may be given.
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

// The port of a listen address as the system's lookup is to see it: empty (the system picks),
// a service name (it begins with a letter), or a decimal number from 0 to 65535 with an
// optional sign, given back in plain decimal. Nothing else (a number out of range, a blank
// before the digits) is a port: the lookup would cut such a number down to 16 bits and
// listen somewhere the user did not ask for.
std::optional<std::string> listen_port(std::string_view port);

}  // namespace tamberlode
