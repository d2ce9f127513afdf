// forward as its users meet it: the banner, the listen address rules, per-connection errors,
// Ctrl-C, and thousands of tunnels at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "e2e/edge_fixture.hpp"
#include "e2e/sign_in_fixture.hpp"
#include "edge/test_service.hpp"
#include "io/cancel_signal.hpp"
#include "os/open_file_limit.hpp"
#include "support/background_program.hpp"
#include "support/bounded_run.hpp"
#include "support/loopback_client.hpp"
#include "support/system_words.hpp"

namespace tamberlode::test {
namespace {

namespace net = boost::asio;

class Forward : public EdgeWorld {
 protected:
  Forward() { edge_.route("web.p1.test:22", "127.0.0.1", echo_.port()); }

  std::unique_ptr<background_program> start(std::vector<std::string> args) {
    background_options o;
    o.args = std::move(args);
    o.env = environment();
    return std::make_unique<background_program>(tamberlode_binary(), o);
  }

  test_service echo_;
};

// The port in a banner "Forwarding HOST:PORT to ..."; 0 when there is none.
int banner_port(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(R"(^Forwarding .*:(\d+) to )"))) return 0;
  return std::stoi(m[1]);
}

TEST_F(Forward, ServesUntilCtrlC) {
  auto program = start({"forward", "0", "WEB.P1.TEST:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const int port = banner_port(program->err());
  EXPECT_EQ(program->err(), "Forwarding 127.0.0.1:" + std::to_string(port) +
                                " to web.p1.test:22 through p1.test. Press Ctrl-C to stop.\n");

  loopback_client first(port);
  loopback_client second(port);
  ASSERT_TRUE(first.connected());
  first.send("ping");
  second.send("pong");
  EXPECT_EQ(first.receive(4), "ping");
  EXPECT_EQ(second.receive(4), "pong");

  // A client that stops sending still gets the service's answers.
  first.stop_sending();
  second.send("more");
  EXPECT_EQ(second.receive(4), "more");

  // Ctrl-C with pairs open: status 0, nothing printed, the pairs cut.
  program->send_signal(SIGINT);
  const auto r = program->wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Forwarding 127.0.0.1:" + std::to_string(port) +
                       " to web.p1.test:22 through p1.test. Press Ctrl-C to stop.\n");
  EXPECT_EQ(first.receive_all(), "");
}

TEST_F(Forward, ListenAddresses) {
  struct Case {
    const char* name;
    const char* address;
    const char* banner_host;
  };
  const Case cases[] = {
      {"bare port: loopback only", "0", "127.0.0.1"},
      {"colon and port: every address", ":0", "[::]"},
      {"host and port", "127.0.0.1:0", "127.0.0.1"},
      {"IPv6 host in brackets", "[::1]:0", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start({"forward", c.address, "web.p1.test:22"});
    ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
    const std::string err = program->err();
    const int port = banner_port(err);
    EXPECT_NE(port, 0);
    EXPECT_EQ(err, std::string("Forwarding ") + c.banner_host + ":" + std::to_string(port) +
                       " to web.p1.test:22 through p1.test. Press Ctrl-C to stop.\n");
    if (std::string(c.banner_host) != "[::1]") {
      loopback_client local(port);
      local.send("hi");
      EXPECT_EQ(local.receive(2), "hi");
    }
    program->send_signal(SIGINT);
    EXPECT_EQ(program->wait().exit_status, 0);
  }
}

// A port beyond 0 to 65535 is the listener's error, never a port cut down to 16 bits.
TEST_F(Forward, ListenPortsInAndOutOfRange) {
  std::string free_port;
  {
    net::io_context io;
    net::ip::tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
    free_port = std::to_string(probe.local_endpoint().port());
  }
  struct Case {
    const char* name;
    std::string address;
    std::string result;  // the banner's address, or the error line when the listener fails
    bool listens;
  };
  const Case cases[] = {
      {"a free port with leading zeros", "00" + free_port, "127.0.0.1:" + free_port, true},
      {"plus sign", "+" + free_port, "127.0.0.1:" + free_port, true},
      {"one beyond the highest", "65536", "listen 127.0.0.1:65536: invalid port", false},
      {"would wrap to 4464", "70000", "listen 127.0.0.1:70000: invalid port", false},
      {"with a host", "127.0.0.1:70000", "listen 127.0.0.1:70000: invalid port", false},
      {"every address", ":165535", "listen :165535: invalid port", false},
      {"negative", "127.0.0.1:-1", "listen 127.0.0.1:-1: invalid port", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.listens) {
      const auto r =
          run_program(tamberlode_binary(), run_options({"forward", c.address, "web.p1.test:22"}));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tamberlode: " + c.result + "\n");
      EXPECT_EQ(r.exit_status, 1);
      continue;
    }
    auto program = start({"forward", c.address, "web.p1.test:22"});
    ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
    EXPECT_EQ(program->err(), "Forwarding " + c.result +
                                  " to web.p1.test:22 through p1.test. Press Ctrl-C to stop.\n");
    program->send_signal(SIGINT);
    EXPECT_EQ(program->wait().exit_status, 0);
  }
}

TEST_F(Forward, UsageAndStartErrors) {
  net::io_context io;
  net::ip::tcp::acceptor taken(io, {net::ip::make_address("127.0.0.1"), 0});
  const std::string busy = std::to_string(taken.local_endpoint().port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ::testing::Matcher<std::string> err;
  };
  const std::string usage = "tamberlode: usage: tamberlode forward [ADDR:]PORT NAME:PORT\n";
  const Case cases[] = {
      {"one positional argument", {"forward", "0"}, usage},
      {"three positional arguments", {"forward", "0", "web.p1.test:22", "x"}, usage},
      {"flag after the positional arguments",
       {"forward", "0", "web.p1.test:22", "--via", "p1.test"},
       usage},
      {"bad target", {"forward", "0", "web"}, "tamberlode: \"web\" is not NAME:PORT\n"},
      {"port in use",
       {"forward", busy, "web.p1.test:22"},
       error_line_with_system_words("tamberlode: listen 127.0.0.1:" + busy + ": ",
                                    "Address already in use")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(tamberlode_binary(), run_options(c.args));
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST_F(Forward, RefusedTunnelGivesAnErrorLineAndServingGoesOn) {
  edge_.refuse("web.p1.test:22", 403, "no access\n");
  auto program = start({"forward", "--via", "p1.test", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const int port = banner_port(program->err());
  const std::string banner = program->err();
  for (int i = 0; i < 2; ++i) {
    loopback_client local(port);
    local.send("data waiting for a tunnel");
    EXPECT_EQ(local.receive_all(), "");  // closed at once
  }
  ASSERT_TRUE(program->wait_for_stderr("no access\ntamberlode: web.p1.test:22: no access\n"));
  EXPECT_TRUE(program->running());
  program->send_signal(SIGINT);
  const auto r = program->wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, banner +
                       "tamberlode: web.p1.test:22: no access\n"
                       "tamberlode: web.p1.test:22: no access\n");
}

TEST_F(Forward, RefusalBodyReachesTheTerminalWithItsControlsVisible) {
  edge_.refuse("web.p1.test:22", 403, "\x1b]0;owned\x07\x1b[2K no access\n");
  auto program = start({"forward", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const std::string banner = program->err();
  {
    loopback_client local(banner_port(banner));
    EXPECT_EQ(local.receive_all(), "");
  }
  ASSERT_TRUE(program->wait_for_stderr("no access\n")) << program->err();
  program->send_signal(SIGINT);
  const auto r = program->wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, banner + "tamberlode: web.p1.test:22: \\x1b]0;owned\\a\\x1b[2K no access\n");
}

TEST_F(Forward, TunnelCutInsideARecordGivesAnErrorLineAndBetweenRecordsNone) {
  struct Case {
    const char* name;
    edge_behaviour cut;
    const char* line;
  };
  const Case cases[] = {
      {"between records", edge_behaviour::cut_between_records, ""},
      {"inside a record", edge_behaviour::cut_inside_record,
       "tamberlode: read from the tunnel: unexpected eof while reading (SSL routines)\n"},
  };
  edge_.send_with_answer("early:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edge_.set_behaviour(c.cut);
    auto program = start({"forward", "0", "web.p1.test:22"});
    ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
    const std::string banner = program->err();
    {
      loopback_client local(banner_port(banner));
      EXPECT_EQ(local.receive_all(), "early:");  // what came before the cut, then the end
    }
    if (*c.line != '\0') {
      ASSERT_TRUE(program->wait_for_stderr(c.line)) << program->err();
    }
    program->send_signal(SIGINT);
    const auto r = program->wait();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, banner + c.line);
  }
}

TEST_F(Forward, CtrlCCutsDialsShortSilently) {
  edge_.set_behaviour(edge_behaviour::stall_before_tls);
  auto program = start({"forward", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const std::string banner = program->err();
  loopback_client local(banner_port(banner));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (edge_.connections_accepted() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(edge_.connections_accepted(), 1u);  // the tunnel is being dialled
  program->send_signal(SIGINT);
  const auto r = program->wait(std::chrono::seconds(5));  // well before the dial's 10 s
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, banner);
}

// Two thousand tunnels open at once through one forward.
TEST_F(Forward, ThousandsOfTunnelsAtOnce) {
  constexpr int tunnels = 2000;
  raise_open_file_limit();  // this process holds the clients, the edge and the service
  auto program = start({"forward", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const auto port = static_cast<unsigned short>(banner_port(program->err()));

  net::io_context io;
  cancel_signal all_echoed(io.get_executor());
  int echoed = 0;
  int failed = 0;
  std::size_t open_at_peak = 0;
  auto one = [&](int i) -> net::awaitable<void> {
    net::ip::tcp::socket socket(io);
    const auto use_tuple = net::as_tuple(net::use_awaitable);
    auto [connect_error] =
        co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, use_tuple);
    const std::string message = "tunnel " + std::to_string(100000 + i);
    std::string got(message.size(), '\0');
    if (!connect_error) {
      co_await net::async_write(socket, net::buffer(message), use_tuple);
      co_await net::async_read(socket, net::buffer(got), use_tuple);
    }
    if (got == message) {
      ++echoed;
    } else {
      ++failed;
    }
    if (echoed + failed == tunnels) {
      open_at_peak = edge_.open_tunnels();
      all_echoed.fire();
    }
    co_await all_echoed.wait();  // every pair stays open until all have answered
  };
  auto all = [&]() -> net::awaitable<void> {
    for (int i = 0; i < tunnels; ++i) net::co_spawn(io, one(i), net::detached);
    co_await all_echoed.wait();
  };
  run_bounded(io, all(), std::chrono::seconds(150));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(echoed, tunnels);
  EXPECT_EQ(open_at_peak, static_cast<std::size_t>(tunnels));

  program->send_signal(SIGINT);
  const auto r = program->wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err.find("tamberlode:"), std::string::npos) << r.err;
}

// Descriptors a process holds right now.
std::size_t descriptors_of(pid_t pid) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// Many loopback clients at once, each sending its own message and reading until the echo came
// or its connection ended.
class crowd {
 public:
  crowd(net::io_context& io, unsigned short port, int size)
      : io_(io), port_(port), size_(size), all_ended_(io.get_executor()) {}

  // Sends them all off; the io_context moves them.
  void start() {
    for (int i = 0; i < size_; ++i) net::co_spawn(io_, one(i), net::detached);
  }
  // Runs the io_context until every client has its answer or its end.
  void finish(std::chrono::seconds limit) { run_bounded(io_, wait_for_all(), limit); }

  int echoed = 0;        // got exactly its message back
  int closed_empty = 0;  // closed by forward without a byte
  int other = 0;         // anything else: a wrong byte, a short echo, no connection

 private:
  net::awaitable<void> one(int i) {
    net::ip::tcp::socket socket(io_);
    const auto use_tuple = net::as_tuple(net::use_awaitable);
    const std::string message = "tunnel " + std::to_string(100000 + i);
    std::string got(message.size(), '\0');
    auto [connect_error] =
        co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port_}, use_tuple);
    if (connect_error) {
      ++other;
    } else {
      co_await net::async_write(socket, net::buffer(message), use_tuple);
      auto [read_error, n] = co_await net::async_read(socket, net::buffer(got), use_tuple);
      if (!read_error && got == message) {
        ++echoed;
      } else if (n == 0 &&
                 (read_error == net::error::eof || read_error == net::error::connection_reset)) {
        ++closed_empty;
      } else {
        ++other;
      }
    }
    if (echoed + closed_empty + other == size_) all_ended_.fire();
  }

  net::awaitable<void> wait_for_all() { co_await all_ended_.wait(); }

  net::io_context& io_;
  unsigned short port_;
  int size_;
  cancel_signal all_ended_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two thousand connections while the edge turns away every other one, in each way it can
// fail: a refusal, a reset at each phase, a stall before and after TLS. Every tunnel that opens
// carries its own bytes; every other connection is closed after one error line, the stalled
// ones once their limits pass; forward serves on, and once all is over it holds no more
// descriptors than before.
TEST_F(Forward, ThousandsOfConnectionsWhileTheEdgeRefusesHalf) {
  constexpr int connections = 2000;
  raise_open_file_limit();
  test_service closing(service_script::echo_until(13));  // "tunnel 1xxxxx", then it ends
  edge_.route("web.p1.test:22", "127.0.0.1", closing.port());
  const std::vector<edge_behaviour> cycle = {
      edge_behaviour::normal, edge_behaviour::refuse,
      edge_behaviour::normal, edge_behaviour::reset_on_accept,
      edge_behaviour::normal, edge_behaviour::reset_in_tls,
      edge_behaviour::normal, edge_behaviour::reset_after_request,
      edge_behaviour::normal, edge_behaviour::stall_before_tls,
      edge_behaviour::normal, edge_behaviour::stall_after_tls};
  edge_.cycle_behaviours(cycle);
  std::map<edge_behaviour, std::size_t> expected;  // connection 0 is the first client below
  for (int n = 1; n <= connections; ++n) ++expected[cycle[n % cycle.size()]];

  auto program = start({"forward", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const std::string banner = program->err();
  const auto port = static_cast<unsigned short>(banner_port(banner));
  {
    // Once one pair has come and gone, forward holds all that it keeps for the whole run.
    loopback_client first(port);
    first.send("tunnel 100000");
    EXPECT_EQ(first.receive_all(), "tunnel 100000");
  }
  const std::size_t descriptors_before = descriptors_of(program->pid());

  net::io_context io;
  crowd clients(io, port, connections);
  clients.start();
  clients.finish(std::chrono::seconds(150));
  EXPECT_EQ(clients.echoed, connections / 2);
  EXPECT_EQ(clients.closed_empty, connections / 2);
  EXPECT_EQ(clients.other, 0);

  // One error line for each connection turned away, and nothing else.
  EXPECT_TRUE(eventually([&] { return count_of(program->err(), "\n") == connections / 2 + 1; }))
      << count_of(program->err(), "\n") << " lines";
  const std::string err = program->err();
  EXPECT_EQ(count_of(err, "\ntamberlode: "), static_cast<std::size_t>(connections / 2));
  EXPECT_EQ(count_of(err, "\ntamberlode: web.p1.test:22: no access\n"),
            expected[edge_behaviour::refuse]);
  EXPECT_EQ(count_of(err, "\ntamberlode: could not reach p1.test: "),
            expected[edge_behaviour::reset_on_accept] + expected[edge_behaviour::reset_in_tls] +
                expected[edge_behaviour::stall_before_tls]);
  EXPECT_EQ(count_of(err,
                     "\ntamberlode: could not reach p1.test: timed out after 10s connecting "
                     "to " +
                         edge_.address() + "\n"),
            expected[edge_behaviour::stall_before_tls]);
  EXPECT_EQ(count_of(err, "\ntamberlode: reading the answer of p1.test: "),
            expected[edge_behaviour::reset_after_request]);
  EXPECT_EQ(count_of(err, "\ntamberlode: no answer from p1.test within 20s\n"),
            expected[edge_behaviour::stall_after_tls]);
  EXPECT_EQ(err.find("accept"), std::string::npos);

  EXPECT_TRUE(program->running());
  EXPECT_TRUE(eventually([&] { return descriptors_of(program->pid()) <= descriptors_before; }))
      << descriptors_of(program->pid()) << " descriptors open, " << descriptors_before << " before";
  EXPECT_TRUE(eventually([&] { return edge_.live_connections() == 0; }));
  program->send_signal(SIGINT);
  EXPECT_EQ(program->wait().exit_status, 0);
}

// The lowest descriptor number a process could open next.
int lowest_free_descriptor(pid_t pid) {
  std::set<int> used;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') used.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  int n = 0;
  while (used.contains(n)) ++n;
  return n;
}

// Sets the soft limit only: lowering the hard one could not be undone without privilege.
void limit_open_files(pid_t pid, rlim_t limit) {
  program_options o;
  o.args = {"--pid", std::to_string(pid), "--nofile=" + std::to_string(limit) + ":"};
  const auto r = run_program("/usr/bin/prlimit", o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// Out of descriptors: while forward may open no more, connections wait in the listener's
// queue and accepting fails; forward waits and goes on instead of ending, and serves them
// once it may open files again.
TEST_F(Forward, KeepsServingWhenOutOfDescriptors) {
  auto program = start({"forward", "0", "web.p1.test:22"});
  ASSERT_TRUE(program->wait_for_stderr("Press Ctrl-C to stop.\n")) << program->err();
  const std::string banner = program->err();
  const auto port = static_cast<unsigned short>(banner_port(banner));
  loopback_client open_pair(port);  // a pair that stays through it all
  open_pair.send("ping");
  ASSERT_EQ(open_pair.receive(4), "ping");

  // No descriptor number left below the limit: the next accept fails.
  limit_open_files(program->pid(), static_cast<rlim_t>(lowest_free_descriptor(program->pid())));
  std::vector<std::unique_ptr<loopback_client>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<loopback_client>(port));
    ASSERT_TRUE(waiting.back()->connected()) << program->err();  // the queue took it
    waiting.back()->send("tunnel " + std::to_string(i));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(program->running()) << program->err();

  rlimit ours{};
  ::getrlimit(RLIMIT_NOFILE, &ours);
  limit_open_files(program->pid(), ours.rlim_max);  // as forward set it at its start
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(waiting[i]->receive(8), "tunnel " + std::to_string(i));
  }
  open_pair.send("pong");
  EXPECT_EQ(open_pair.receive(4), "pong");

  program->send_signal(SIGINT);
  const auto r = program->wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, banner);
}

}  // namespace
}  // namespace tamberlode::test
