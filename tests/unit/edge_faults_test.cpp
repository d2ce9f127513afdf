// An edge that fails at every phase of an exchange: each of the three calls that reach it (the
// tunnel's upgrade, a JSON control call, the revoke) ends within its time limit, with its own
// error, and leaves no connection open behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "edge/control_call.hpp"
#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"
#include "edge/test_service.hpp"
#include "edge/tunnel.hpp"
#include "io/deadline.hpp"
#include "support/bounded_run.hpp"
#include "support/environment.hpp"
#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using test::edge_behaviour;

// Descriptors this process holds right now. Windows has no such list (and under Wine the folder
// shows Wine's own descriptors, which come and go): there it counts none, and the edges' count
// of live connections alone shows that every connection was closed.
std::size_t open_descriptors() {
  std::size_t n = 0;
#ifndef _WIN32
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
#endif
  return n;
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = clock::now() + limit;
  while (!done()) {
    if (clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How one call against one faulty edge ended.
struct ending {
  std::string what;  // the error text, or what came back
  clock::duration took{};
};

enum class call { open_tunnel, start, revoke_sign_in };

// Logout gives each revoke this long; the call has no limit of its own.
constexpr auto revoke_limit = 10s;

std::string outcome_text(const control_outcome& outcome) {
  return std::to_string(outcome.status) + " " +
         (outcome.failure ? outcome.failure->message() : std::string("(no error)"));
}

// A sign-in to p1.test whose edge is the test edge at edge_address.
signin sign_in_at(const std::string& edge_address) {
  signin s;
  s.Domain = s.Host = "p1.test";
  s.EdgeIP = edge_address;
  s.Token = "tok";
  return s;
}

net::awaitable<std::string> open_tunnel(std::string edge_address) {
  cancel_signal never(co_await net::this_coro::executor);
  auto tunnel = co_await open(never, "web.p1.test:22", sign_in_at(edge_address));
  co_return tunnel ? std::string("(tunnel)") : tunnel.error().message();
}

net::awaitable<std::string> start_sign_in(std::string edge_address) {
  cancel_signal never(co_await net::this_coro::executor);
  tunnelproto::CLIStart start;
  std::map<std::string, std::string> value;
  value.emplace("device", "d");
  const auto outcome = co_await post_json(never, "p1.test", edge_address, std::string(start_path),
                                          std::move(value), &start);
  co_return outcome_text(outcome);
}

net::awaitable<std::string> revoke_sign_in(std::string edge_address) {
  cancel_signal limit(co_await net::this_coro::executor);
  const auto outcome = co_await with_deadline(revoke(limit, "p1.test", edge_address, "tok"),
                                              {.deadline = deadline_after(revoke_limit)},
                                              [&limit] { limit.fire(); });
  co_return outcome_text(outcome.value);
}

net::awaitable<ending> make_call(call c, std::string edge_address) {
  const auto started = clock::now();
  ending e;
  if (c == call::open_tunnel) {
    e.what = co_await open_tunnel(edge_address);
  } else if (c == call::start) {
    e.what = co_await start_sign_in(edge_address);
  } else {
    e.what = co_await revoke_sign_in(edge_address);
  }
  e.took = clock::now() - started;
  co_return e;
}

struct fault {
  const char* name;
  edge_behaviour behaviour;
  std::chrono::milliseconds trickle{0};
  bool body_only = false;
  // What each call ends with ("A" stands for the edge's address), and within which time.
  std::string open_ends, start_ends, revoke_ends;
  clock::duration open_takes, start_takes, revoke_takes;
};

struct running_call {
  call which;
  std::string address;
  ending result;
};

net::awaitable<void> run_one(running_call& c, std::size_t& left, cancel_signal& all_done) {
  c.result = co_await make_call(c.which, c.address);
  if (--left == 0) all_done.fire();
}

net::awaitable<void> run_all(std::vector<running_call>& calls) {
  const auto executor = co_await net::this_coro::executor;
  cancel_signal all_done(executor);
  std::size_t left = calls.size();
  for (auto& c : calls) net::co_spawn(executor, run_one(c, left, all_done), net::detached);
  co_await all_done.wait();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Reads a tunnel until it fails: how many bytes came, and why it ended.
net::awaitable<std::pair<std::size_t, std::string>> read_until_cut(std::string edge_address) {
  cancel_signal never(co_await net::this_coro::executor);
  auto tunnel = co_await open(never, "web.p1.test:22", sign_in_at(edge_address));
  if (!tunnel) co_return std::pair<std::size_t, std::string>{0, tunnel.error().message()};
  std::vector<char> buffer(65536);
  std::size_t got = 0;
  for (;;) {
    auto [ec, n] =
        co_await tunnel->async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
    got += n;
    if (ec) {
      tunnel->close();
      co_return std::pair<std::size_t, std::string>{got, ec.message()};
    }
  }
}

class EdgeFaults : public ::testing::Test {
 protected:
  void SetUp() override { test::set_env("TAMBERLODE_CA_FILE", ca_file_); }
  void TearDown() override { test::unset_env("TAMBERLODE_CA_FILE"); }

  // The descriptors this process holds once the machinery that stays (the TLS library's) has
  // been set up by one whole exchange.
  std::size_t settled_descriptors() {
    {
      test::test_edge edge(ca_.issue_edge_certificate());
      edge.accept_token("tok");
      edge.refuse("web.p1.test:22", 403, "no");
      EXPECT_EQ(test::run_bounded(io_, open_tunnel(edge.address())), "web.p1.test:22: no");
    }
    return open_descriptors();
  }

  test::temp_dir dir_;
  test::test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  net::io_context io_;
};

// Every fault at once, each against an edge of its own, so the whole table takes as long as
// its slowest row.
TEST_F(EdgeFaults, EveryPhaseEndsInTimeWithItsErrorAndNothingOpen) {
  constexpr auto at_once = 5s;  // a loopback exchange that fails outright
  // "A" stands for the edge's address; a text ending in "..." is the start of the error, the
  // rest being the socket's or the TLS library's own wording (or, for the revoke of a stalled
  // dial, whichever of two equal limits passed first).
  const std::string tunnel = "could not reach p1.test: ";
  const std::string start = "0 POST https://p1.test/__qv/cli/start: ";
  const std::string revoke = "0 POST https://p1.test/__qv/cli/revoke: ";
  const fault faults[] = {
      {"reset as soon as accepted", edge_behaviour::reset_on_accept, 0ms, false, tunnel + "...",
       start + "...", revoke + "...", at_once, at_once, at_once},
      {"accepted, TLS never starts", edge_behaviour::stall_before_tls, 0ms, false,
       tunnel + "timed out after 10s connecting to A",
       start + "timed out after 10s connecting to A", revoke + "...", 10s, 10s, revoke_limit},
      {"reset in the middle of the handshake", edge_behaviour::reset_in_tls, 0ms, false,
       tunnel + "...", start + "...", revoke + "...", at_once, at_once, at_once},
      {"TLS up, no answer ever", edge_behaviour::stall_after_tls, 0ms, false,
       "no answer from p1.test within 20s", start + "no answer within 20s", revoke + "cancelled",
       20s, 20s, revoke_limit},
      {"request read, then a reset", edge_behaviour::reset_after_request, 0ms, false,
       "reading the answer of p1.test: Connection reset by peer",
       start + "reading the answer: Connection reset by peer",
       revoke + "reading the answer: Connection reset by peer", at_once, at_once, at_once},
      {"answer head trickles", edge_behaviour::normal, 300ms, false,
       "no answer from p1.test within 20s", start + "no answer within 20s", revoke + "cancelled",
       20s, 20s, revoke_limit},
      // The tunnel's refusal is shown with what of its body came; the control answer cut short
      // is no JSON; the revoke never reads a body.
      {"answer body trickles", edge_behaviour::normal, 100ms, true,
       "web.p1.test:22: no access x...", "200 unexpected answer from p1.test", "200 (no error)",
       20s, 20s, at_once},
  };

  std::vector<std::unique_ptr<test::test_edge>> edges;
  std::vector<running_call> calls;
  for (const auto& f : faults) {
    auto& edge =
        *edges.emplace_back(std::make_unique<test::test_edge>(ca_.issue_edge_certificate()));
    edge.accept_token("tok");
    edge.set_behaviour(f.behaviour);
    edge.trickle_answers(f.trickle, f.body_only);
    // Long enough that no answer can come whole within the limits.
    const std::string long_text(2000, 'x');
    edge.refuse("web.p1.test:22", 403, "no access " + long_text);
    edge.control().script_start({200, R"({"code":"C","url":")" + long_text + "\"}"});
    edge.control().script_revoke({200, long_text});
    for (call c : {call::open_tunnel, call::start, call::revoke_sign_in}) {
      calls.push_back({c, edge.address(), {}});
    }
  }
  const std::size_t descriptors_before = settled_descriptors();
  test::run_bounded(io_, run_all(calls), 40s);

  for (std::size_t i = 0; i < std::size(faults); ++i) {
    const auto& f = faults[i];
    SCOPED_TRACE(f.name);
    const std::string address = edges[i]->address();
    const std::string* wants[] = {&f.open_ends, &f.start_ends, &f.revoke_ends};
    const clock::duration limits[] = {f.open_takes, f.start_takes, f.revoke_takes};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k == 0 ? "open" : k == 1 ? "start" : "revoke");
      const std::string want = replace_all(*wants[k], "A", address);
      if (want.ends_with("...")) {
        const std::string prefix = want.substr(0, want.size() - 3);
        EXPECT_EQ(calls[3 * i + k].result.what.rfind(prefix, 0), 0u)
            << calls[3 * i + k].result.what;
      } else {
        EXPECT_EQ(calls[3 * i + k].result.what, want);
      }
      if (limits[k] == at_once) {
        EXPECT_LT(calls[3 * i + k].result.took, at_once);
      } else {
        EXPECT_GE(calls[3 * i + k].result.took, limits[k]);
        EXPECT_LT(calls[3 * i + k].result.took, limits[k] + 5s);
      }
    }
  }
  // The calls closed every connection they made: the edges saw each one end, and this
  // process holds no more descriptors than before.
  for (const auto& edge : edges) {
    EXPECT_TRUE(eventually([&] { return edge->live_connections() == 0; }))
        << edge->live_connections() << " connections still open at " << edge->address();
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
      << open_descriptors() << " descriptors open, " << descriptors_before << " before";
}

// A tunnel cut with a reset while bytes flow: the read fails with the reset, the bytes before
// it came through, and closing the tunnel releases its connection.
TEST_F(EdgeFaults, TunnelCutMidTransfer) {
  test::test_service flood(test::service_script::flooding());
  test::test_edge edge(ca_.issue_edge_certificate());
  edge.accept_token("tok");
  edge.route("web.p1.test:22", "127.0.0.1", flood.port());
  edge.reset_after(300000);
  const std::size_t descriptors_before = settled_descriptors();

  const auto [bytes, why] = test::run_bounded(io_, read_until_cut(edge.address()), 20s);
  if (test::on_windows()) {
    // Wine reads a reset that arrives behind unread bytes as the end of the stream (Windows
    // reports the reset), and the flood leaves bytes unread: the read then ends cut short,
    // between two records or inside one, depending on where the reset fell.
    EXPECT_THAT(why, ::testing::AnyOf("Connection reset by peer", "stream truncated",
                                      "unexpected eof while reading (SSL routines)"));
  } else {
    EXPECT_EQ(why, "Connection reset by peer");
  }
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, 300000u);
  EXPECT_TRUE(eventually([&] { return edge.live_connections() == 0; }));
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }));
}

}  // namespace
}  // namespace tamberlode
