// Opening tunnels against the test edge: the request on the wire, bytes through the tunnel,
// refusals, broken answers and the exchange's own time limit.
#include "edge/tunnel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"
#include "edge/test_service.hpp"
#include "support/environment.hpp"
#include "support/bounded_run.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;

// Each test gets its own CA, edge and echo service; SetUp points TAMBERLODE_CA_FILE at the CA's
// certificate and has the edge accept "tok" and route web.p1.test:22 to the echo service.
class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_env("TAMBERLODE_CA_FILE", ca_file_);
    edge_.accept_token("tok");
    edge_.route("web.p1.test:22", "127.0.0.1", echo_.port());
  }
  void TearDown() override { test::unset_env("TAMBERLODE_CA_FILE"); }

  signin sign_in(const std::string& host = "p1.test", const std::string& token = "tok") {
    signin s;
    s.Domain = "p1.test";
    s.Host = host;
    s.EdgeIP = edge_.address();
    s.Token = token;
    return s;
  }

  result<read_conn> open_tunnel(const std::string& target, const signin& s) {
    cancel_signal never(io_.get_executor());
    return test::run_bounded(io_, open(never, target, s));
  }

  // A success becomes a marker text, so a case that wrongly opens fails the string comparison
  // instead of reading an error that is not there.
  std::string error_of(const std::string& target, const signin& s) {
    auto tunnel = open_tunnel(target, s);
    if (tunnel) return "(tunnel opened)";
    return tunnel.error().message();
  }

  // Members are built in declaration order, which this block needs: ca_file_ uses dir_ and ca_,
  // and edge_ presents a certificate issued by ca_.
  test::temp_dir dir_;
  test::test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  test::test_edge edge_{ca_.issue_edge_certificate()};
  test::test_service echo_;
  net::io_context io_;
};

net::awaitable<void> send(read_conn& tunnel, const std::string& data) {
  co_await net::async_write(tunnel, net::buffer(data), net::use_awaitable);
}

net::awaitable<std::string> receive(read_conn& tunnel, std::size_t size) {
  std::string got(size, '\0');
  co_await net::async_read(tunnel, net::buffer(got), net::use_awaitable);
  co_return got;
}

TEST_F(Tunnel, CarriesBytesBothWays) {
  auto tunnel = open_tunnel("web.p1.test:22", sign_in());
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  const auto requests = edge_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request is compared byte for byte: the target in the query, the domain as Host and the
  // token as a bearer credential.
  EXPECT_EQ(requests[0],
            "GET /__qv/tcp?target=web.p1.test:22 HTTP/1.1\r\n"
            "Host: p1.test\r\n"
            "User-Agent: tamberlode/0.1.0\r\n"
            "Authorization: Bearer tok\r\n"
            "Connection: Upgrade\r\n"
            "Upgrade: tamberlode-tcp/1\r\n"
            "\r\n");

  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes and the length is odd, so a slice that is lost, doubled or
  // shifted by a buffer's length changes the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  // Sending and receiving run at once, so the echo's answers are drained while the rest is still
  // going out rather than piling up in the socket buffers.
  const auto echoed = test::run_bounded(io_, send(*tunnel, data) && receive(*tunnel, data.size()));
  EXPECT_TRUE(echoed == data);
  tunnel->close();
}

TEST_F(Tunnel, BytesBehindTheAnswerComeFirst) {
  // The edge writes these 18 bytes together with the 101 answer, so open must hand over what it
  // read past the answer's end; they are read before the echo is used.
  edge_.send_with_answer("SSH-2.0-greeting\r\n");
  auto tunnel = open_tunnel("web.p1.test:22", sign_in());
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  EXPECT_EQ(test::run_bounded(io_, receive(*tunnel, 18)), "SSH-2.0-greeting\r\n");
  const auto echoed = test::run_bounded(io_, send(*tunnel, "ping") && receive(*tunnel, 4));
  EXPECT_EQ(echoed, "ping");
}

TEST_F(Tunnel, CancellingAfterTheDialLeavesTheTunnelUsable) {
  cancel_signal cancel(io_.get_executor());
  auto tunnel = test::run_bounded(io_, open(cancel, "web.p1.test:22", sign_in()));
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  // Firing the signal once open has returned must leave the tunnel working: the echo of the 10
  // bytes still arrives.
  cancel.fire();
  const auto echoed = test::run_bounded(io_, send(*tunnel, "still here") && receive(*tunnel, 10));
  EXPECT_EQ(echoed, "still here");
}

// Each refusal is reported as the target, a colon and the body, trimmed at both ends and cut to
// 512 bytes; the raw answers check a chunked body, a body running to the connection's end and one
// shorter than its Content-Length.
TEST_F(Tunnel, Refusals) {
  edge_.refuse("web.p1.test:403", 403, " \t no access \r\n");
  edge_.refuse("web.p1.test:502", 502, "");
  edge_.refuse("web.p1.test:200", 200, "fine, but no tunnel\n");
  edge_.refuse("web.p1.test:500", 500, std::string(600, 'e'));
  edge_.answer_raw("web.p1.test:1",
                   "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "4\r\nno s\r\n9\r\nuch thing\r\n0\r\n\r\n");
  edge_.answer_raw("web.p1.test:2", "HTTP/1.1 403 Forbidden\r\n\r\nread until the end\n");
  edge_.answer_raw("web.p1.test:3",
                   "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 99999999\r\n\r\nslow down");
  struct Case {
    const char* name;
    std::string target;
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {"unknown token", "web.p1.test:22", "stale",
       "web.p1.test:22: not signed in, or the sign-in ended: run tamberlode login p1.test"},
      {"forbidden, trimmed", "web.p1.test:403", "tok", "web.p1.test:403: no access"},
      {"empty body", "web.p1.test:502", "tok", "web.p1.test:502: "},
      {"200 is no tunnel", "web.p1.test:200", "tok", "web.p1.test:200: fine, but no tunnel"},
      {"first 512 bytes only", "web.p1.test:500", "tok",
       "web.p1.test:500: " + std::string(512, 'e')},
      {"chunked body", "web.p1.test:1", "tok", "web.p1.test:1: no such thing"},
      {"body up to the end of the connection", "web.p1.test:2", "tok",
       "web.p1.test:2: read until the end"},
      {"body shorter than declared", "web.p1.test:3", "tok", "web.p1.test:3: slow down"},
      {"no route", "db.p1.test:5432", "tok", "db.p1.test:5432: no such target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.target, sign_in("p1.test", c.token)), c.want);
  }
}

TEST_F(Tunnel, TargetIsPercentEncoded) {
  // The odd target needs its own route for the tunnel to open; reserved characters are
  // percent-encoded while letters and the colon stay, and the first 50 bytes are the request line
  // up to its carriage return.
  edge_.route("a&b #%+:1", "127.0.0.1", echo_.port());
  auto tunnel = open_tunnel("a&b #%+:1", sign_in());
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  EXPECT_EQ(edge_.requests().back().substr(0, 50),
            "GET /__qv/tcp?target=a%26b%20%23%25%2B:1 HTTP/1.1\r");
}

TEST_F(Tunnel, BrokenAnswers) {
  edge_.set_behaviour(test::edge_behaviour::garbage_answer);
  EXPECT_EQ(error_of("web.p1.test:22", sign_in()), "reading the answer of p1.test: bad version");

  edge_.set_behaviour(test::edge_behaviour::normal);
  edge_.answer_raw("web.p1.test:9", "HTTP/1.1 101 Switch");  // cut short, then closed
  // Only the prefix is checked, since the rest depends on how the cut-short read fails.
  EXPECT_EQ(error_of("web.p1.test:9", sign_in()).rfind("reading the answer of p1.test: ", 0), 0u);
}

TEST_F(Tunnel, UnreachableEdge) {
  signin s = sign_in();
  edge_.set_behaviour(test::edge_behaviour::alpn_other);
  const auto message = error_of("web.p1.test:22", s);
  // The dial fails in the TLS handshake, and only the prefix of the message is fixed.
  EXPECT_EQ(message.rfind("could not reach p1.test: TLS handshake with p1.test: ", 0), 0u)
      << message;
}

TEST_F(Tunnel, PreviewAddressThatCannotFormTheRequest) {
  // The port is not part of the name TLS checks, so the dial succeeds; the request cannot be
  // formed, and the connection is closed without a word sent.
  EXPECT_EQ(error_of("web.p1.test:22", sign_in("p1.test:https")),
            "\"p1.test:https\" is not a valid preview address: expected HOST or HOST:PORT");
  // One accepted connection and no request show that the dial completed and the connection was
  // closed before anything was written.
  EXPECT_EQ(edge_.connections_accepted(), 1u);
  EXPECT_TRUE(edge_.requests().empty());
}

// The two stalls take 10 and 20 seconds: they run at once.
TEST_F(Tunnel, StalledEdgesRunIntoTheTimeLimits) {
  // A second edge that stalls before TLS takes the dial, while the fixture's edge stalls after
  // TLS, holding back the answer.
  test::test_edge before_tls{ca_.issue_edge_certificate()};
  before_tls.set_behaviour(test::edge_behaviour::stall_before_tls);
  edge_.set_behaviour(test::edge_behaviour::stall_after_tls);
  signin stalls_dial = sign_in();
  stalls_dial.EdgeIP = before_tls.address();

  using clock = std::chrono::steady_clock;
  struct timed {
    std::string message;
    clock::duration took;
  };
  // target and s are taken by value so that their copies live in the coroutine frame for as long
  // as the attempt runs.
  auto attempt = [](const cancel_signal& cancel, std::string target,
                    signin s) -> net::awaitable<timed> {
    const auto start = clock::now();
    auto tunnel = co_await open(cancel, target, s);
    co_return timed{tunnel ? "(tunnel opened)" : tunnel.error().message(), clock::now() - start};
  };
  cancel_signal never(io_.get_executor());
  // Both attempts run at once, within a 40-second bound that leaves room for the 20-second stall.
  const auto [dial, answer] = test::run_bounded(
      io_,
      attempt(never, "web.p1.test:22", stalls_dial) && attempt(never, "web.p1.test:22", sign_in()),
      std::chrono::seconds(40));

  EXPECT_EQ(dial.message,
            "could not reach p1.test: timed out after 10s connecting to " + before_tls.address());
  // The upper bounds allow five seconds beyond each limit: ten seconds for reaching the edge,
  // twenty for its answer.
  EXPECT_GE(dial.took, std::chrono::seconds(10));
  EXPECT_LT(dial.took, std::chrono::seconds(15));
  EXPECT_EQ(answer.message, "no answer from p1.test within 20s");
  EXPECT_GE(answer.took, std::chrono::seconds(20));
  EXPECT_LT(answer.took, std::chrono::seconds(25));
}

}  // namespace
}  // namespace tamberlode
