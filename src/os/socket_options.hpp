// The socket options whose names or means differ between systems: keep-alive timing on a
// connection, and a listener's claim on its port.
#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tamberlode {

// Turns keep-alive probes on, the first after idle seconds of silence; interval and count stay
// the system's defaults. Failures are ignored: without probes the connection still works, it
// only notices a dead peer later.
void enable_keep_alive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds idle) noexcept;

// Makes an open, not yet bound listener's port its own, so that a port another listener holds
// stays a failure at bind: on POSIX systems SO_REUSEADDR (which there only lets the port be
// taken again while old connections linger); on Windows, where SO_REUSEADDR would let two
// listeners share a port, exclusive use.
boost::system::error_code claim_listen_port(boost::asio::ip::tcp::acceptor& listener);

}  // namespace tamberlode
