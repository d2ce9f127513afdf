// The edge dialer against the test edge on loopback: names and addresses checked, trust
// roots, the offered protocol, and the ways a dial fails.
#include "edge/dial_edge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"
#include "edge/tls_client.hpp"
#include "support/bounded_run.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;

class DialEdge : public ::testing::Test {
 protected:
  void SetUp() override { test::set_env("TAMBERLODE_CA_FILE", ca_file_); }
  void TearDown() override { test::unset_env("TAMBERLODE_CA_FILE"); }

  result<tls_stream> dial(const std::string& preview, const std::string& edge_address) {
    cancel_signal never(io_.get_executor());
    return test::run_bounded(io_, dial_edge(never, preview, edge_address));
  }

  test::temp_dir dir_;
  test::test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  test::test_edge edge_{ca_.issue_edge_certificate()};
  net::io_context io_;
};

// The edge records on its own thread, possibly just after the client's handshake completed.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A loopback port that nothing listens on.
unsigned short closed_port() {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(DialEdge, ChecksThePreviewAddressNotTheEdgeAddress) {
  struct Case {
    const char* name;
    std::string preview;
    bool use_edge_address;
    std::string want_error;  // empty: the dial succeeds
    const char* want_server_name;
  };
  const std::string port = std::to_string(edge_.port());
  const Case cases[] = {
      {"domain", "p1.test", true, "", "p1.test"},
      {"name under a wildcard", "web.p1.test", true, "", "web.p1.test"},
      {"IPv4 literal: no SNI, IP checked", "127.0.0.1", true, "", ""},
      {"IPv6 literal: no SNI, IP checked", "[::1]", true, "", ""},
      {"preview address with its port, no edge address", "localhost:" + port, false, "",
       "localhost"},
      {"name the certificate lacks", "other.test", true,
       "TLS handshake with other.test: certificate verify failed: hostname mismatch", nullptr},
      {"wildcard covers one label only", "a.b.p1.test", true,
       "TLS handshake with a.b.p1.test: certificate verify failed: hostname mismatch", nullptr},
      {"IP the certificate lacks", "127.0.0.2", true,
       "TLS handshake with 127.0.0.2: certificate verify failed: IP address mismatch", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = edge_.server_names().size();
    auto stream = dial(c.preview, c.use_edge_address ? edge_.address() : "");
    if (c.want_error.empty()) {
      ASSERT_TRUE(stream) << stream.error().message();
      ASSERT_TRUE(eventually([&] { return edge_.server_names().size() > before; }));
      const auto names = edge_.server_names();
      ASSERT_EQ(names.size(), before + 1);
      EXPECT_EQ(names.back(), c.want_server_name);
    } else {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().message(), c.want_error);
    }
  }
}

TEST_F(DialEdge, KeepAliveAndNoDelay) {
  auto stream = dial("p1.test", edge_.address());
  ASSERT_TRUE(stream) << stream.error().message();
  auto& socket = stream->next_layer();
  net::socket_base::keep_alive keep_alive;
  socket.get_option(keep_alive);
  EXPECT_TRUE(keep_alive.value());
#ifdef _WIN32
  constexpr int keep_idle_option = 3;  // TCP_KEEPALIVE
#else
  constexpr int keep_idle_option = TCP_KEEPIDLE;
#endif
  net::detail::socket_option::integer<IPPROTO_TCP, keep_idle_option> keep_idle;
  boost::system::error_code unreadable;
  socket.get_option(keep_idle, unreadable);
#ifdef _WIN32
  // Windows before 10 1709, and Wine, set the idle time but cannot tell it.
  if (unreadable != net::error::no_protocol_option)
#endif
  {
    EXPECT_FALSE(unreadable) << unreadable.message();
    EXPECT_EQ(keep_idle.value(), 30);
  }
  net::ip::tcp::no_delay no_delay;
  socket.get_option(no_delay);
  EXPECT_TRUE(no_delay.value());
}

TEST_F(DialEdge, TrustsOnlyTheCaFile) {
  test::test_ca stranger("stranger CA");
  edge_.use_certificate(stranger.issue_edge_certificate());
  auto stream = dial("p1.test", edge_.address());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(),
            "TLS handshake with p1.test: certificate verify failed: unable to get local issuer "
            "certificate");

  // The CA file may hold several roots; the edge's own counts among them.
  test::set_env("TAMBERLODE_CA_FILE", dir_.write("both.pem", ca_.cert_pem() + stranger.cert_pem()));
  EXPECT_TRUE(dial("p1.test", edge_.address()));
}

TEST_F(DialEdge, EmptyCaFileVariableMeansTheSystemRoots) {
  test::set_env("TAMBERLODE_CA_FILE", "");
  auto stream = dial("p1.test", edge_.address());
  ASSERT_FALSE(stream);  // the throwaway CA is in no system store
  EXPECT_EQ(stream.error().message(),
            "TLS handshake with p1.test: certificate verify failed: unable to get local issuer "
            "certificate");
}

#ifdef _WIN32
// OpenSSL's default paths mean nothing on Windows; the roots come from the system's store.
TEST_F(DialEdge, SystemRootsComeFromTheWindowsStore) {
  test::unset_env("TAMBERLODE_CA_FILE");
  net::io_context io;
  auto stream = make_tls_stream(io.get_executor());
  ASSERT_TRUE(stream) << stream.error().message();
  X509_STORE* roots = nullptr;
  SSL_get0_verify_cert_store(stream->native_handle(), &roots);
  ASSERT_NE(roots, nullptr);
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(roots)), 0);
}
#endif

TEST_F(DialEdge, BadCaFileMeansNoConnection) {
  const auto keys =
      dir_.write("keys.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  test::set_env("TAMBERLODE_CA_FILE", keys);
  auto no_certs = dial("p1.test", edge_.address());
  ASSERT_FALSE(no_certs);
  EXPECT_EQ(no_certs.error().message(), keys + " holds no certificates");

  test::set_env("TAMBERLODE_CA_FILE", "relative/missing.pem");
  auto missing = dial("p1.test", edge_.address());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open relative/missing.pem: No such file or directory");
  EXPECT_EQ(edge_.connections_accepted(), 0u);
}

TEST_F(DialEdge, OnlyHttp11OrNoProtocolIsAccepted) {
  edge_.set_behaviour(test::edge_behaviour::alpn_none);
  EXPECT_TRUE(dial("p1.test", edge_.address()));

  edge_.set_behaviour(test::edge_behaviour::alpn_other);
  auto other = dial("p1.test", edge_.address());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message().rfind("TLS handshake with p1.test: ", 0), 0u)
      << other.error().message();
}

TEST_F(DialEdge, RefusedConnection) {
  const auto port = std::to_string(closed_port());
  auto stream = dial("p1.test", "127.0.0.1:" + port);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "connect 127.0.0.1:" + port + ": Connection refused");
}

TEST_F(DialEdge, CancellationAbortsAStalledDial) {
  edge_.set_behaviour(test::edge_behaviour::stall_before_tls);
  cancel_signal cancel(io_.get_executor());
  net::steady_timer soon(io_, std::chrono::milliseconds(100));
  soon.async_wait([&](boost::system::error_code) { cancel.fire(); });
  const auto start = std::chrono::steady_clock::now();
  auto stream = test::run_bounded(io_, dial_edge(cancel, "p1.test", edge_.address()),
                                  std::chrono::seconds(5));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "connecting to " + edge_.address() + " was cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A signal that has fired before the dial stops it before anything is dialled.
  const auto accepted = edge_.connections_accepted();
  auto late = test::run_bounded(io_, dial_edge(cancel, "p1.test", edge_.address()));
  ASSERT_FALSE(late);
  EXPECT_EQ(edge_.connections_accepted(), accepted);
}

}  // namespace
}  // namespace tamberlode
