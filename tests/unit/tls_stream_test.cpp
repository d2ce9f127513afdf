// The edge's TLS stream against Asio's TLS server on loopback, and against itself in the server
// role: bulk both ways at once through full socket buffers, close waking pending operations,
// and how the peer's ways of ending read.
#include "edge/tls_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "edge/dial_edge.hpp"
#include "edge/half_record.hpp"
#include "edge/test_ca.hpp"
#include "io/cancel_signal.hpp"
#include "io/eager_io.hpp"
#include "support/bounded_run.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// Small socket buffers, so that bulk transfers meet full buffers over and over.
constexpr int small_buffer = 16 * 1024;

// Bytes whose value depends on their position, so that a lost, doubled or reordered slice
// shows.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

net::awaitable<void> pause(std::chrono::milliseconds how_long) {
  net::steady_timer timer(co_await net::this_coro::executor, how_long);
  co_await timer.async_wait(net::use_awaitable);
}

// The servers the client meets: Asio's TLS stream, and the stream itself in the server role.
struct AsioServer {
  using stream = ssl::stream<tcp::socket>;
  static stream make(tcp::socket socket, ssl::context& context) {
    return stream(std::move(socket), context);
  }
  static net::awaitable<void> handshake(stream& server) {
    co_await server.async_handshake(ssl::stream_base::server, net::use_awaitable);
  }
};

struct OwnServer {
  using stream = tls_stream;
  static stream make(tcp::socket socket, ssl::context& context) {
    return tls_stream(std::move(socket), context.native_handle(), tls_role::server);
  }
  static net::awaitable<void> handshake(stream& server) {
    co_await server.async_handshake(net::use_awaitable);
  }
};

template <class Server>
class TlsStream : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_env("TAMBERLODE_CA_FILE", ca_file_);
    const auto certificate = ca_.issue_edge_certificate();
    server_context_.use_certificate_chain(net::buffer(certificate.cert));
    server_context_.use_private_key(net::buffer(certificate.key), ssl::context::pem);
    acceptor_.set_option(tcp::socket::receive_buffer_size(small_buffer));
    acceptor_.listen();
  }
  void TearDown() override { test::unset_env("TAMBERLODE_CA_FILE"); }

  // Dials the server through the edge dialer, and has the server's side of that connection
  // ready too.
  using server_stream = typename Server::stream;

  net::awaitable<void> connect(std::optional<tls_stream>& client,
                               std::optional<server_stream>& server) {
    const std::string address = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    cancel_signal never(co_await net::this_coro::executor);
    auto accept_and_handshake = [&]() -> net::awaitable<void> {
      server.emplace(Server::make(co_await acceptor_.async_accept(net::use_awaitable),
                                  server_context_));
      co_await Server::handshake(*server);
    };
    auto dial = [&]() -> net::awaitable<void> {
      auto dialed = co_await dial_edge(never, "p1.test", address);
      if (!dialed) throw std::runtime_error(dialed.error().message());
      client.emplace(std::move(*dialed));
      client->next_layer().set_option(tcp::socket::send_buffer_size(small_buffer));
    };
    co_await (dial() && accept_and_handshake());
  }

  test::temp_dir dir_;
  test::test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  net::io_context io_;
  ssl::context server_context_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_, {net::ip::make_address("127.0.0.1"), 0}, true};
};

struct ServerName {
  template <class Server>
  static std::string GetName(int) {
    return std::is_same_v<Server, OwnServer> ? "OwnServer" : "AsioServer";
  }
};
using Servers = ::testing::Types<AsioServer, OwnServer>;
TYPED_TEST_SUITE(TlsStream, Servers, ServerName);

TYPED_TEST(TlsStream, CarriesBulkBothWaysAtOnceThroughFullSocketBuffers) {
  constexpr std::size_t size = 8 << 20;
  const auto up = pattern(size, 1);
  const auto down = pattern(size, 2);
  std::vector<unsigned char> got_up(size);
  std::vector<unsigned char> got_down(size);
  std::size_t first_write = 0;

  test::run_bounded(this->io_, [&]() -> net::awaitable<void> {
    std::optional<tls_stream> client;
    std::optional<typename TypeParam::stream> server;
    co_await this->connect(client, server);
    EXPECT_NE(SSL_get_mode(client->native_handle()) & SSL_MODE_RELEASE_BUFFERS, 0u);

    auto client_writes = [&]() -> net::awaitable<void> {
      // One call takes at most one batch; the rest waits for the next call.
      first_write = co_await client->async_write_some(net::buffer(up), net::use_awaitable);
      co_await net::async_write(*client, net::buffer(up.data() + first_write, size - first_write),
                                net::use_awaitable);
    };
    auto client_reads = [&]() -> net::awaitable<void> {
      co_await net::async_read(*client, net::buffer(got_down), net::use_awaitable);
    };
    auto server_writes = [&]() -> net::awaitable<void> {
      co_await net::async_write(*server, net::buffer(down), net::use_awaitable);
    };
    auto server_reads = [&]() -> net::awaitable<void> {
      // Late, so that the client's writes find the socket full first.
      co_await pause(std::chrono::milliseconds(200));
      co_await net::async_read(*server, net::buffer(got_up), net::use_awaitable);
    };
    co_await (client_writes() && client_reads() && server_writes() && server_reads());
  }());

  EXPECT_GT(first_write, 0u);
  EXPECT_LE(first_write, tls_stream::max_batch);
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);
}

// The calls that do not wait, as the copy loops use them, against an echo: a write that finds
// the socket full after its records are made finishes through the asynchronous write of the
// same bytes, and a read takes what has arrived.
TYPED_TEST(TlsStream, NonWaitingCallsCarryBulkThroughFullSocketBuffers) {
  constexpr std::size_t size = 8 << 20;
  const auto up = pattern(size, 4);
  std::vector<unsigned char> got_back;

  test::run_bounded(this->io_, [&]() -> net::awaitable<void> {
    std::optional<tls_stream> client;
    std::optional<typename TypeParam::stream> server;
    co_await this->connect(client, server);

    auto client_writes = [&]() -> net::awaitable<void> {
      loop_turns turns;
      for (std::size_t at = 0; at < size; at += 100000) {
        const std::size_t n = std::min<std::size_t>(100000, size - at);
        EXPECT_FALSE(co_await write_soon(*client, net::buffer(up.data() + at, n), turns));
      }
    };
    auto client_reads = [&]() -> net::awaitable<void> {
      loop_turns turns;
      std::vector<unsigned char> buffer(65536);
      while (got_back.size() < size) {
        auto [ec, n] = co_await read_soon(*client, net::buffer(buffer), turns);
        if (ec) break;
        got_back.insert(got_back.end(), buffer.begin(), buffer.begin() + n);
      }
    };
    auto server_echoes = [&]() -> net::awaitable<void> {
      // Late, so that the client's writes find the socket full first.
      co_await pause(std::chrono::milliseconds(200));
      std::vector<unsigned char> buffer(65536);
      for (std::size_t echoed = 0; echoed < size;) {
        const std::size_t n =
            co_await server->async_read_some(net::buffer(buffer), net::use_awaitable);
        co_await net::async_write(*server, net::buffer(buffer.data(), n), net::use_awaitable);
        echoed += n;
      }
    };
    co_await (client_writes() && client_reads() && server_echoes());
  }());

  EXPECT_TRUE(got_back == up);
}

// Small messages, as a database exchanges them: a read that got less than it asked for
// emptied the socket, and the next read waits for the socket before it asks OpenSSL. Bytes
// OpenSSL already holds must not wait behind that: the rest of a record read in part, and
// records that came in the same segment as the one read (the server answers again only once
// the client has them all, so a read that waited for more would wait for ever). The answer
// then wakes a read that waits.
TYPED_TEST(TlsStream, SmallReadsTakeWhatOpenSslHoldsBeforeTheyWait) {
  const auto burst = pattern(3 * 300, 5);
  const auto later = pattern(300, 6);
  std::vector<unsigned char> got;

  test::run_bounded(this->io_, [&]() -> net::awaitable<void> {
    std::optional<tls_stream> client;
    std::optional<typename TypeParam::stream> server;
    co_await this->connect(client, server);

    auto server_writes = [&]() -> net::awaitable<void> {
      // Three records that leave in one go; one more once the client asks for it.
      for (std::size_t at = 0; at < burst.size(); at += 300) {
        co_await net::async_write(*server, net::buffer(burst.data() + at, 300), net::use_awaitable);
      }
      char ask = 0;
      co_await net::async_read(*server, net::buffer(&ask, 1), net::use_awaitable);
      co_await pause(std::chrono::milliseconds(100));  // the client's read waits by then
      co_await net::async_write(*server, net::buffer(later), net::use_awaitable);
    };
    auto client_reads = [&]() -> net::awaitable<void> {
      co_await pause(std::chrono::milliseconds(100));  // the burst is all in the socket
      loop_turns turns;
      unsigned char buffer[70];  // less than a record: OpenSSL keeps the rest of each
      while (got.size() < burst.size() + later.size()) {
        auto [ec, n] = co_await read_soon(*client, net::buffer(buffer), turns);
        if (ec) break;
        got.insert(got.end(), buffer, buffer + n);
        if (got.size() == burst.size()) {
          co_await net::async_write(*client, net::buffer("?", 1), net::use_awaitable);
        }
      }
    };
    co_await (server_writes() && client_reads());
  }());

  auto expected = burst;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_TRUE(got == expected);
}

TYPED_TEST(TlsStream, CloseAbortsAPendingReadAndAPendingWrite) {
  boost::system::error_code read_error;
  boost::system::error_code write_error;
  test::run_bounded(this->io_, [&]() -> net::awaitable<void> {
    std::optional<tls_stream> client;
    std::optional<typename TypeParam::stream> server;
    co_await this->connect(client, server);

    // The server neither writes nor reads: the read waits for data, the write for room.
    const auto big = pattern(8 << 20, 3);
    auto client_reads = [&]() -> net::awaitable<void> {
      char byte = 0;
      std::tie(read_error, std::ignore) =
          co_await client->async_read_some(net::buffer(&byte, 1), use_tuple);
    };
    auto client_writes = [&]() -> net::awaitable<void> {
      std::tie(write_error, std::ignore) =
          co_await net::async_write(*client, net::buffer(big), use_tuple);
    };
    auto close_later = [&]() -> net::awaitable<void> {
      co_await pause(std::chrono::milliseconds(200));
      client->next_layer().close();
    };
    co_await (client_reads() && client_writes() && close_later());
  }());
  EXPECT_EQ(read_error, net::error::operation_aborted);
  EXPECT_EQ(write_error, net::error::operation_aborted);
}

TYPED_TEST(TlsStream, ReadsThePeersWayOfEndingAsItsErrorValue) {
  enum class ending { tls_closure, tcp_close, tcp_reset, tcp_close_inside_record };
  struct Case {
    const char* name;
    ending end;
    // Whether the end follows the words at once, so that one read may meet both: the words
    // come first and the end with the next read.
    bool right_behind;
    boost::system::error_code want;
  };
  const Case cases[] = {
      {"TLS closure, then TCP close", ending::tls_closure, false, net::error::eof},
      {"TCP close without TLS closure", ending::tcp_close, false, ssl::error::stream_truncated},
      {"TCP reset", ending::tcp_reset, false, net::error::connection_reset},
      {"TLS closure right behind", ending::tls_closure, true, net::error::eof},
      {"TCP close right behind", ending::tcp_close, true, ssl::error::stream_truncated},
      {"TCP close inside a record", ending::tcp_close_inside_record, false,
       {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING)),
        net::error::get_ssl_category()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    boost::system::error_code error;
    test::run_bounded(this->io_, [&]() -> net::awaitable<void> {
      std::optional<tls_stream> client;
      std::optional<typename TypeParam::stream> server;
      co_await this->connect(client, server);
      cancel_signal words_read(co_await net::this_coro::executor);

      // The bytes sent before the end are read first, and only then the end.
      auto client_reads = [&]() -> net::awaitable<void> {
        char buffer[64];
        while (!error) {
          auto [ec, n] = co_await client->async_read_some(net::buffer(buffer), use_tuple);
          got.append(buffer, n);
          error = ec;
          if (got.size() == 10 && !error) words_read.fire();
        }
        client->next_layer().close();  // ends the server's wait for a closure in return
      };
      auto server_ends = [&]() -> net::awaitable<void> {
        co_await net::async_write(*server, net::buffer("last words", 10), net::use_awaitable);
        if (!c.right_behind) {
          co_await words_read.wait();
        }
        if (c.end == ending::tls_closure) {
          co_await server->async_shutdown(use_tuple);
        } else if (c.end == ending::tcp_close_inside_record) {
          co_await test::send_half_a_record(*server);
          server->next_layer().close();
        } else {
          if (c.end == ending::tcp_reset) {
            server->next_layer().set_option(tcp::socket::linger(true, 0));
          }
          server->next_layer().close();
        }
      };
      co_await (client_reads() && server_ends());
    }());
    EXPECT_EQ(got, "last words");
    EXPECT_EQ(error, c.want) << error.message();
  }
}

}  // namespace
}  // namespace tamberlode
