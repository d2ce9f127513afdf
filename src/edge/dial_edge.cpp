// The dial to an edge: resolve, connect, TLS handshake, all under one time limit and the
// caller's cancellation signal.
//
// The limit and the signal are raced against the dial (io/deadline). Whichever comes first
// abandons the lookup and closes every connection attempt, which makes the step in progress
// fail at once; the race only returns after both sides are done, so nothing on the event loop
// outlives the call (an abandoned lookup's thread finishes alone).
#include "edge/dial_edge.hpp"

#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "edge/dial_target.hpp"
#include "io/connect_race.hpp"
#include "io/name_lookup.hpp"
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

// `stopped` fires when the time limit or the caller's signal stops the dial: the lookup is
// then abandoned and every connection attempt closed.
net::awaitable<std::optional<error>> connect_and_handshake(name_lookup& lookup, tls_stream& stream,
                                                           const std::string& address,
                                                           const std::string& preview_address,
                                                           const cancel_signal& stopped) {
  // dial_address always gives a text that splits.
  const auto target = split_host_port(address).value_or(host_port{address, ""});
  auto found = co_await lookup.resolve(target.host, target.port);
  if (found.error) {
    co_return error::from_code(found.error, "lookup " + target.host);
  }
  if (found.endpoints.empty()) {
    co_return make_error("lookup " + target.host + ": no addresses");
  }

  auto& socket = stream.next_layer();
  const auto raced = co_await race_connect(socket, found.endpoints, stopped);
  if (raced.error) {
    co_return error::from_code(raced.error, "connect " + endpoint_text(raced.endpoint));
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
  name_lookup lookup(executor);
  cancel_signal stopped(executor);

  auto outcome = co_await with_deadline(
      connect_and_handshake(lookup, stream, address, preview_address, stopped),
      {.deadline = deadline_after(dial_time_limit), .cancel = &cancel}, [&] {
        stopped.fire();
        lookup.cancel();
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
