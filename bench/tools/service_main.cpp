// tamberlode-bench-service: the TCP service behind every tunnel in the benchmarks. It greets
// each connection, then serves bulk transfers, echo and quit (see bench_wire.hpp). One
// thread, one io_context; it prints "listening on HOST:PORT" and serves until killed.
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench_wire.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace tamberlode::bench;

namespace {

// With as_tuple, awaited operations return an error code instead of throwing, so each step checks
// it and ends the session without an exception.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t echo_buffer = 16 * 1024;

// Reads and discards exactly size bytes, then sends 'K'; a read error leaves without
// acknowledging.
net::awaitable<void> upload(tcp::socket& socket, std::uint64_t size) {
  std::vector<char> sink(bulk_chunk);
  while (size > 0) {
    const std::size_t want = size < sink.size() ? static_cast<std::size_t>(size) : sink.size();
    auto [ec, n] = co_await socket.async_read_some(net::buffer(sink.data(), want), use_tuple);
    if (ec) co_return;
    size -= n;
  }
  co_await net::async_write(socket, net::buffer(&upload_done, 1), use_tuple);
}

net::awaitable<void> download(tcp::socket& socket, std::uint64_t size) {
  const char* pattern = bulk_pattern();
  while (size > 0) {
    // Writes the shared pattern in pieces of at most bulk_chunk until size bytes are sent.
    const std::size_t n = size < bulk_chunk ? static_cast<std::size_t>(size) : bulk_chunk;
    auto [ec, written] = co_await net::async_write(socket, net::buffer(pattern, n), use_tuple);
    if (ec) co_return;
    size -= n;
  }
}

// Echoes until a read or write fails, which includes the client closing, so echo occupies the rest
// of the connection.
net::awaitable<void> echo(tcp::socket& socket) {
  std::vector<char> buffer(echo_buffer);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(buffer), use_tuple);
    if (ec) co_return;
    auto [write_error, written] =
        co_await net::async_write(socket, net::buffer(buffer.data(), n), use_tuple);
    if (write_error) co_return;
  }
}

net::awaitable<void> session(tcp::socket socket) {
  boost::system::error_code ignored;
  // Small writes leave at once, matching the client's TCP_NODELAY; a failure to set the option is
  // ignored.
  socket.set_option(tcp::no_delay(true), ignored);
  auto [greet_error, greeted] =
      co_await net::async_write(socket, net::buffer(greeting.data(), greeting.size()), use_tuple);
  if (greet_error) co_return;
  for (;;) {
    char op = 0;
    // Reading the command byte is where a session ends when the client closes between exchanges.
    auto [ec, n] = co_await net::async_read(socket, net::buffer(&op, 1), use_tuple);
    if (ec) co_return;
    switch (static_cast<command>(op)) {
      case command::upload:
      case command::download: {
        // The 8-byte size is read whole with async_read before it is decoded.
        char field[size_field];
        auto [size_error, got] = co_await net::async_read(socket, net::buffer(field), use_tuple);
        if (size_error) co_return;
        if (static_cast<command>(op) == command::upload) {
          // The transfer runs inside this coroutine, and the loop then reads the next command, so
          // one connection can carry several transfers.
          co_await upload(socket, get_size(field));
        } else {
          co_await download(socket, get_size(field));
        }
        break;
      }
      case command::echo:
        co_await echo(socket);
        // Echo never hands back to the command loop; the session ends when it does.
        co_return;
      case command::quit:
      // Any unknown command byte closes the connection the same way quit does.
      default:
        co_return;
    }
  }
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    // A failed accept is skipped and the loop accepts again.
    if (ec) continue;
    // Sessions are detached on the acceptor's executor, which is the one io_context run by one
    // thread, so no session needs a lock.
    net::co_spawn(acceptor.get_executor(), session(std::move(socket)), net::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  // Without --listen, port 0 lets the system choose a port; the line printed below reports the
  // port actually bound.
  if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) {
    const std::string address = argv[2];
    const auto colon = address.rfind(':');
    host = address.substr(0, colon);
    port = static_cast<unsigned short>(std::stoul(address.substr(colon + 1)));
  } else if (argc != 1) {
    std::cerr << "usage: tamberlode-bench-service [--listen HOST:PORT]\n";
    return 2;
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  net::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address(host), port));
  // Asks for the largest backlog the system allows.
  acceptor.listen(net::socket_base::max_listen_connections);
  // Building the pattern here keeps its one-time cost out of the first download.
  bulk_pattern();  // made before the first transfer, not during it
  // std::endl flushes, so a program reading this output through a pipe sees the line at once.
  std::cout << "listening on " << host << ":" << acceptor.local_endpoint().port() << std::endl;
  net::co_spawn(io, accept_loop(acceptor), net::detached);
  io.run();
  return 0;
}
