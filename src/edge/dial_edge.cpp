// The dial to an edge: resolve, connect, TLS handshake, all under one time limit and the
// caller's cancellation signal.
//
// The limit and the signal are raced against the dial (io/deadline). Whichever comes first
// closes the socket and cancels the lookup, which makes the step in progress fail at once, and
// the dial tries no further address; the race only returns after both sides are done, so
// nothing outlives the call.
#include "edge/dial_edge.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "edge/dial_target.hpp"
#include "io/deadline.hpp"
#include "os/socket_options.hpp"
#include "util/endpoint_text.hpp"

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Keep-alive probes start after this much silence, so that a dead edge is noticed on an
// idle tunnel; interval and count stay the system's defaults.
constexpr std::chrono::seconds keep_alive_idle{30};

void set_connection_options(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Tunnels carry interactive traffic (SSH keystrokes): small writes must leave at once.
  socket.set_option(tcp::no_delay(true), ignored);
  enable_keep_alive(socket, keep_alive_idle);
}

// `stopped` fires when the race has closed the socket: the next address is then not tried.
net::awaitable<std::optional<error>> connect_and_handshake(tcp::resolver& resolver,
                                                           tls_stream& stream,
                                                           const std::string& address,
                                                           const std::string& preview_address,
                                                           const cancel_signal& stopped) {
  // dial_address always gives a text that splits.
  const auto target = split_host_port(address).value_or(host_port{address, ""});
  auto [lookup_error, endpoints] = co_await resolver.async_resolve(
      target.host, target.port, tcp::resolver::flags(), net::as_tuple(net::use_awaitable));
  if (lookup_error) {
    co_return error::from_code(lookup_error, "lookup " + target.host);
  }
  if (endpoints.empty()) {
    co_return make_error("lookup " + target.host + ": no addresses");
  }

  auto& socket = stream.next_layer();
  boost::system::error_code connect_error;
  tcp::endpoint tried;
  for (const auto& entry : endpoints) {
    if (stopped.fired()) {
      break;  // connect_error holds the abort of the attempt the stop cut short
    }
    tried = entry.endpoint();
    boost::system::error_code ignored;
    socket.close(ignored);
    socket.open(tried.protocol(), connect_error);
    if (connect_error) {
      continue;
    }
    std::tie(connect_error) =
        co_await socket.async_connect(tried, net::as_tuple(net::use_awaitable));
    if (!connect_error) {
      break;
    }
  }
  if (connect_error) {
    co_return error::from_code(connect_error, "connect " + endpoint_text(tried));
  }
  set_connection_options(socket);

  auto handshake = co_await tls_handshake(stream, preview_address);
  if (!handshake) {
    co_return handshake.error();
  }
  co_return std::nullopt;
}

error cancelled_error(const std::string& address) {
  return make_error("connecting to " + address + " was cancelled", net::error::operation_aborted);
}

}  // namespace

net::awaitable<result<tls_stream>> dial_edge(const cancel_signal& cancel,
                                             std::string preview_address,
                                             std::string edge_address) {
  const std::string address = dial_address(preview_address, edge_address);
  const auto executor = co_await net::this_coro::executor;
  // The CA file is read before anything is dialled: a bad file means no connection at all.
  auto made = make_tls_stream(executor);
  if (!made) {
    co_return made.error();
  }
  if (cancel.fired()) {
    co_return cancelled_error(address);
  }

  tls_stream stream = std::move(*made);
  tcp::resolver resolver(executor);
  cancel_signal stopped(executor);

  auto outcome = co_await with_deadline(
      connect_and_handshake(resolver, stream, address, preview_address, stopped),
      {.deadline = deadline_after(dial_time_limit), .cancel = &cancel}, [&] {
        stopped.fire();
        resolver.cancel();
        stream.close();
      });
  if (outcome.stopped == stop_cause::timed_out) {
    co_return make_error(
        "timed out after " + std::to_string(dial_time_limit.count()) + "s connecting to " + address,
        net::error::timed_out);
  }
  if (outcome.stopped == stop_cause::cancelled) {
    co_return cancelled_error(address);
  }
  if (outcome.value) {
    co_return std::move(*outcome.value);
  }
  co_return std::move(stream);
}

}  // namespace tamberlode
