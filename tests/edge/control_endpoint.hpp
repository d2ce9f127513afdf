// The test edge's connection side of the control plane: the rest of a request whose head the
// edge has read, handed to the plane, and its answer written back.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "edge/control_plane.hpp"

namespace tamberlode::test {

// `head` is the request head as read, `early` the bytes that arrived behind it. Reads the body
// by its Content-Length, answers as the plane says (after its delay, or not at all) and
// closes the connection.
boost::asio::awaitable<void> serve_control(
    control_plane& plane, boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
    std::string head, std::string early);

}  // namespace tamberlode::test
