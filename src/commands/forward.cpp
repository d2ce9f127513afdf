// The forward command: a local listener that gives every accepted connection a tunnel of its
// own, until Ctrl-C.
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/command_args.hpp"
#include "commands/commands.hpp"
#include "commands/sign_in_for.hpp"
#include "edge/dial_target.hpp"
#include "edge/tls_stream.hpp"
#include "edge/tunnel.hpp"
#include "io/cancel_signal.hpp"
#include "io/copy_buffer.hpp"
#include "io/eager_io.hpp"
#include "io/interrupt.hpp"
#include "io/task_runner.hpp"
#include "os/open_file_limit.hpp"
#include "os/output.hpp"
#include "os/socket_options.hpp"
#include "util/endpoint_text.hpp"
#include "util/host_port.hpp"
#include "util/quote.hpp"

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// The large buffers of a pair in bulk flow (idle pairs hold only small ones, see
// copy_buffer). A read takes what is there up to this much: from the tunnel, as many records
// as the stream decrypts in one call.
constexpr std::size_t local_buffer_size = 64 * 1024;
constexpr std::size_t tunnel_buffer_size = tls_stream::max_batch;
// How long the accept loop rests after a failure that passes by itself.
constexpr std::chrono::milliseconds accept_pause{100};

// Where to listen: an empty host is every local address (both IP versions where the system
// allows it), a name is resolved and its first IPv4 address preferred. The port is checked
// first: the lookup would wrap a number beyond 65535.
result<tcp::endpoint> listen_endpoint(net::io_context& io, const std::string& address) {
  const auto split = split_host_port(address);
  if (!split) {
    return make_error("listen " + address + ": not a HOST:PORT address");
  }
  const auto port = listen_port(split->port);
  if (!port) {
    return make_error("listen " + address + ": invalid port");
  }
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto found =
      resolver.resolve(split->host.empty() ? "::" : split->host, *port, tcp::resolver::passive, ec);
  if (ec || found.empty()) {
    return error::from_code(ec ? ec : net::error::host_not_found, "listen " + address);
  }
  for (const auto& entry : found) {
    if (entry.endpoint().address().is_v4()) {
      return entry.endpoint();
    }
  }
  return found.begin()->endpoint();
}

result<tcp::acceptor> open_listener(net::io_context& io, const std::string& address) {
  const auto endpoint = listen_endpoint(io, address);
  if (!endpoint) {
    return endpoint.error();
  }
  tcp::acceptor listener(io);
  boost::system::error_code ec;
  auto bind_to = *endpoint;
  listener.open(bind_to.protocol(), ec);
  if (bind_to.address().is_v6() && bind_to.address().is_unspecified()) {
    if (ec) {
      // Every address on a machine without IPv6: the IPv4 ones.
      bind_to = tcp::endpoint(tcp::v4(), bind_to.port());
      ec.clear();
      listener.open(bind_to.protocol(), ec);
    } else {
      boost::system::error_code ignored;
      listener.set_option(net::ip::v6_only(false), ignored);
    }
  }
  if (!ec) {
    ec = claim_listen_port(listener);
  }
  if (!ec) {
    listener.bind(bind_to, ec);
  }
  if (!ec) {
    listener.listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return error::from_code(ec, "listen " + address);
  }
  return listener;
}

// The two connections of a forwarded pair, shared by its two copies: whichever ends last
// takes them with it. Two plain tasks cost an idle pair less than a task that waits for both.
struct forwarded_pair {
  forwarded_pair(tcp::socket local_side, read_conn tunnel_side)
      : local(std::move(local_side)), tunnel(std::move(tunnel_side)) {}

  tcp::socket local;
  read_conn tunnel;
};

net::awaitable<void> local_to_tunnel(std::shared_ptr<forwarded_pair> pair) {
  copy_buffer buffer(local_buffer_size);
  loop_turns turns;
  for (;;) {
    auto [read_error, n] = co_await read_soon(pair->local, buffer.room(), turns);
    if (read_error) {
      co_return;  // closes nothing: the pair stays until the tunnel side ends
    }
    if (co_await write_soon(pair->tunnel, buffer.bytes(n), turns)) {
      co_return;
    }
    buffer.fit(n);
  }
}

// This side decides the end of the pair: when the tunnel ends (or the local client stops
// taking bytes) nothing more can reach the client, whereas a client that only stopped
// sending may still wait for the service's answer. Closing both wakes the other copy. A pair
// ends quietly whatever ended it, but for a tunnel cut inside a TLS record: the client then
// saw an end where bytes were lost, and the user hears of it.
net::awaitable<void> tunnel_to_local(std::shared_ptr<forwarded_pair> pair) {
  copy_buffer buffer(tunnel_buffer_size);
  loop_turns turns;
  for (;;) {
    auto [read_error, n] = co_await read_soon(pair->tunnel, buffer.room(), turns);
    if (n > 0) {
      if (co_await write_soon(pair->local, buffer.bytes(n), turns)) {
        break;
      }
      buffer.fit(n);
    }
    if (read_error) {
      if (is_tunnel_cut(read_error)) {
        write_error_line(tunnel_read_error(read_error).message());
      }
      break;
    }
  }
  boost::system::error_code ignored;
  pair->local.close(ignored);
  pair->tunnel.close();
}

net::awaitable<void> serve_connection(tcp::socket local, std::string target, signin chosen,
                                      const cancel_signal& interrupted) {
  boost::system::error_code ignored;
  local.set_option(tcp::no_delay(true), ignored);
  local.non_blocking(true, ignored);  // the copies try it before they wait (eager_io)
  auto tunnel = co_await open(interrupted, std::move(target), std::move(chosen));
  if (!tunnel) {
    // After Ctrl-C a dial fails because the interrupt cut it short; the user asked for that
    // and hears nothing about it.
    if (!interrupted.fired()) {
      write_error_line(tunnel.error().message());
    }
    co_return;  // the local connection closes with this task
  }
  // This task ends here, and with it what only the dial needed.
  auto pair = std::make_shared<forwarded_pair>(std::move(local), std::move(*tunnel));
  const auto executor = pair->local.get_executor();
  net::co_spawn(executor, local_to_tunnel(pair), net::detached);
  net::co_spawn(executor, tunnel_to_local(std::move(pair)), net::detached);
}

net::awaitable<void> close_on_interrupt(const cancel_signal& interrupted, tcp::acceptor& listener) {
  co_await interrupted.wait();
  boost::system::error_code ignored;
  listener.close(ignored);
}

// Accept failures that pass by themselves: the process or the system is out of descriptors
// or memory until some connections end, or a client gave up before its connection was taken
// (aborted; on Windows, reset). Under load these are normal, and ending the whole forward for
// them would cut every pair.
bool is_passing_accept_failure(const boost::system::error_code& ec) noexcept {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

net::awaitable<result<void>> accept_loop(tcp::acceptor& listener, const cancel_signal& interrupted,
                                         const std::string& target, const signin& chosen) {
  for (;;) {
    auto [ec, local] = co_await listener.async_accept(use_tuple);
    if (ec) {
      if (interrupted.fired()) {
        co_return result<void>{};  // Ctrl-C: the listener closer closed the listener
      }
      if (is_passing_accept_failure(ec)) {
        // The waiting connection stays in the backlog meanwhile; accepting at once would
        // fail again and spin.
        using namespace net::experimental::awaitable_operators;
        net::steady_timer pause(listener.get_executor(), accept_pause);
        co_await (pause.async_wait(use_tuple) || interrupted.wait());
        continue;
      }
      co_return error::from_code(ec, "accept");
    }
    net::co_spawn(listener.get_executor(),
                  serve_connection(std::move(local), target, chosen, interrupted), net::detached);
  }
}

}  // namespace

command_result forward(const arguments& args) {
  const auto plan = with_sign_in(cli::read_forward_args(args));
  if (!plan) {
    return plan.error();
  }
  const auto& [parsed, chosen] = *plan;
  // Every open tunnel holds two descriptors; thousands of them must fit.
  raise_open_file_limit();

  // Declared after the runner, so all of these are gone before its io_context is. Connection
  // tasks still running when the command returns are dropped with the runner, which cuts
  // their pairs.
  task_runner runner;
  auto listener = open_listener(runner.context(), parsed.listen_address);
  if (!listener) {
    return listener.error();
  }
  // Bound before the banner: whoever reads the banner may press Ctrl-C at once, and that
  // must end the run the orderly way (status 0), not by the default handling.
  cancel_signal interrupted(runner.executor());
  const interrupt_binding ctrl_c(runner.executor(), interrupted);
  // The preview address is the sign-in file's text.
  write_stderr("Forwarding " + endpoint_text(listener->local_endpoint()) + " to " +
               visible(parsed.target) + " through " + visible(chosen.Host) +
               ". Press Ctrl-C to stop.\n");
  net::co_spawn(runner.executor(), close_on_interrupt(interrupted, *listener), net::detached);
  return runner.run(accept_loop(*listener, interrupted, parsed.target, chosen));
}

}  // namespace tamberlode
