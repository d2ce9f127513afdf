// The client side of TLS toward an edge: the one place that decides trust, the name check,
// protocol versions and the offered application protocol, and that runs the handshake.
#pragma once

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "edge/tls_stream.hpp"
#include "util/error.hpp"

namespace tamberlode {

// The only application protocol offered, and the only one accepted back.
inline constexpr std::string_view edge_alpn = "http/1.1";

// The TLS side of one dial, not yet connected: TLS 1.2 or later, peer verification always
// on, no session reuse, ALPN "http/1.1". It trusts the system's roots (read once per process),
// or only the certificates of the file named by $TAMBERLODE_CA_FILE, read anew for each dial;
// this returns that file's errors.
result<tls_stream> make_tls_stream(const boost::asio::any_io_executor& executor);

// Runs the client handshake for a preview address on a connected stream made from that
// context: SNI for host names (never for IP literals), the certificate checked against the
// name or the IP address, and no protocol but "http/1.1" accepted.
boost::asio::awaitable<result<void>> tls_handshake(tls_stream& stream,
                                                   std::string_view preview_address);

}  // namespace tamberlode
