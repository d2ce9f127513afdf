// The test edge's connection side of the control plane: the rest of a request whose head the
// edge has read, handed to the plane, and its answer written back.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "edge/control_plane.hpp"
#include "edge/tls_stream.hpp"

namespace tamberlode::test {

// The edge's side of a connection: the program's own TLS stream in its server role.
using tls_server_stream = tamberlode::tls_stream;

// How an answer goes out: at once, or one byte per interval (an edge that trickles), the whole
// of it or only the body after the head.
struct answer_pace {
  std::chrono::milliseconds interval{0};
  bool body_only = false;
};

// Writes the whole answer at the pace given; false when a write failed.
boost::asio::awaitable<bool> write_answer(tls_server_stream& stream, std::string_view bytes,
                                          answer_pace pace);

// `head` is the request head as read, `early` the bytes that arrived behind it. Reads the body
// by its Content-Length, answers as the plane says (after its delay, or not at all) and
// closes the connection.
boost::asio::awaitable<void> serve_control(control_plane& plane, tls_server_stream& stream,
                                           std::string head, std::string early,
                                           answer_pace pace = {});

}  // namespace tamberlode::test
