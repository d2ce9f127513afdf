// The only way the program opens a connection to an edge: TCP to the edge (or preview)
// address, then a verified TLS handshake for the preview address.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "edge/tls_client.hpp"
#include "io/cancel_signal.hpp"
#include "util/error.hpp"

namespace tamberlode {

// One limit over name resolution, the TCP connect and the TLS handshake together.
inline constexpr std::chrono::seconds dial_time_limit{10};

// Dials the edge address (or, when it is empty, the preview address; port 443 unless one is
// given) and completes a TLS handshake verified for the preview address. The signal aborts
// the dial while it runs and means nothing to the connection once it is returned; the caller
// owns the connection.
boost::asio::awaitable<result<tls_stream>> dial_edge(const cancel_signal& cancel,
                                                     std::string preview_address,
                                                     std::string edge_address);

}  // namespace tamberlode
