// A local TCP service for tests.
#include "edge/test_service.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tamberlode::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Each awaited operation gives back the error and result as a tuple instead of throwing, so the
// coroutines below end with co_return on an error rather than letting an exception escape a
// detached coroutine.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

net::awaitable<void> serve(tcp::socket socket, service_script script) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (!script.greeting.empty()) {
    auto [ec, n] = co_await net::async_write(socket, net::buffer(script.greeting), use_tuple);
    if (ec) co_return;
  }
  // The send side is shut down before closing, so the client reads an orderly end of stream right
  // after the greeting.
  if (script.close_after_greeting) {
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    co_return;
  }
  std::vector<char> buffer(64 * 1024);
  if (script.flood) {
    // The 64 KiB buffer repeats the alphabet and is written until a write fails, for example once
    // the peer has gone; nothing is read in this mode.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>('a' + i % 26);
    for (;;) {
      auto [ec, n] = co_await net::async_write(socket, net::buffer(buffer), use_tuple);
      if (ec) co_return;
    }
  }
  // This counts every byte read, echoed or not, so close_after applies even with echo off; for
  // example, close_after 10 with reads of 6 and 6 closes after the second read, at 12.
  std::size_t echoed = 0;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(buffer), use_tuple);
    if (ec) co_return;
    if (script.echo) {
      auto [write_error, written] =
          co_await net::async_write(socket, net::buffer(buffer.data(), n), use_tuple);
      if (write_error) co_return;
    }
    echoed += n;
    if (script.close_after != 0 && echoed >= script.close_after) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      socket.close(ignored);
      co_return;
    }
  }
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, service_script script,
                                 std::atomic<std::size_t>& connections) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    // Only an aborted accept ends the loop; any other accept error is skipped and the next
    // connection awaited.
    if (ec == net::error::operation_aborted) co_return;
    if (ec) continue;
    ++connections;
    net::co_spawn(acceptor.get_executor(), serve(std::move(socket), script), net::detached);
  }
}

}  // namespace

test_service::test_service(service_script script) : acceptor_(io_), script_(std::move(script)) {
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  // The accept loop is queued before the thread starts, so io_.run() has work and does not return
  // at once.
  net::co_spawn(io_, accept_loop(acceptor_, script_, connections_), net::detached);
  thread_ = std::thread([this] { io_.run(); });
}

test_service::~test_service() {
  // stop() makes run() return without waiting for open connections, which lets join() finish.
  io_.stop();
  thread_.join();
}

}  // namespace tamberlode::test
