// Where a dial to the edge goes: the edge address when one is stored, else the preview
// address, with the HTTPS port when the text carries none.
#pragma once

#include <string>
#include <string_view>

// A dial text is split again at the dial itself.
#include "util/host_port.hpp"

namespace tamberlode {

inline constexpr std::string_view default_edge_port = "443";

// The dial text: the edge address if non-empty, else the preview address; used unchanged
// when it splits as HOST:PORT, else given port 443 ("[...]" around a bare IPv6 address).
std::string dial_address(std::string_view preview_address, std::string_view edge_address);

// The name the edge's certificate must carry for a preview address: the address without a
// port and without the brackets of an IPv6 literal.
std::string tls_server_name(std::string_view preview_address);

}  // namespace tamberlode
