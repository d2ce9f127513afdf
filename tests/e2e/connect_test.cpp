// connect as its users meet it: bytes through standard input and output, whatever those
// are, and the errors of a tunnel that cannot open or breaks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/edge_fixture.hpp"
#include "edge/test_service.hpp"
#include "support/background_program.hpp"
#include "support/system_words.hpp"

namespace tamberlode::test {
namespace {

class Connect : public EdgeWorld {
 protected:
  void serve(service_script script) {
    service_.emplace(std::move(script));
    edge_.route("web.p1.test:22", "127.0.0.1", service_->port());
  }
  std::optional<test_service> service_;
};

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 % 253);
  return data;
}

TEST_F(Connect, PipeInAndOut) {
  serve(service_script::echo_until(5));
  auto o = run_options({"connect", "web.p1.test:22"});
  o.stdin_data = "hello";
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Connect, RegularFileIn) {
  const std::string data = pattern(2 * 1024 * 1024 + 3);
  serve(service_script::echo_until(data.size()));
  auto o = run_options({"connect", "web.p1.test:22"});
  o.stdin_file = dir_.write("input.bin", data);
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_TRUE(r.out == data) << "got " << r.out.size() << " bytes";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Connect, ServiceSpeaksFirstWithNothingOnStandardInput) {
  serve(service_script::say_and_close("SSH-2.0-test\r\n"));
  edge_.send_with_answer("early:");  // rides in the same write as the 101 answer
  const auto r = run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
  EXPECT_EQ(r.out, "early:SSH-2.0-test\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Connect, EndsWithTheTunnelWhileStandardInputStaysOpen) {
  serve(service_script::say_and_close("bye\n"));
  background_options o;
  o.args = {"connect", "web.p1.test:22"};
  o.env = environment();
  background_program program(tamberlode_binary(), o);  // its standard input pipe stays open
  const auto r = program.wait(std::chrono::seconds(10));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "bye\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(Connect, TerminalInputAndItsFlagsRestored) {
  serve(service_script::echo_until(6));
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int flags_before = ::fcntl(terminal, F_GETFL);

  background_options o;
  o.args = {"connect", "web.p1.test:22"};
  o.env = environment();
  o.stdin_fd = terminal;
  background_program program(tamberlode_binary(), o);
  ASSERT_EQ(::write(master, "hello\n", 6), 6);  // a line typed at the terminal
  const auto r = program.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  // The terminal is shared with whatever started the program: it must stay blocking.
  EXPECT_EQ(::fcntl(terminal, F_GETFL), flags_before);
  ::close(terminal);
  ::close(master);
}

// Reads from fd until the text has come or a few seconds passed; what came.
std::string read_until(int fd, const std::string& text) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The descriptors connect shares with its caller, and the test's ends of them.
struct shared_streams {
  int input = -1;      // the program's standard input
  int output = -1;     // the program's standard output
  int type_into = -1;  // where the test writes what the program reads
  int read_from = -1;  // where the test reads what the program writes
  std::vector<int> all;
};

// A pseudo-terminal in raw mode, as both standard streams: bytes pass as they are, with no
// echo from the terminal itself.
shared_streams terminal_streams() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  termios raw{};
  ::tcgetattr(terminal, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(terminal, TCSANOW, &raw);
  return {terminal, terminal, master, master, {terminal, master}};
}

shared_streams pipe_streams() {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  return {in[0], out[1], in[1], out[0], {in[0], in[1], out[0], out[1]}};
}

// Whatever ends connect midway, the descriptors it shares with its caller keep their status
// flags, during the run and after it: a shell's terminal left non-blocking would make the next
// programs in that shell fail. Bytes pass both ways before the signal, so that both streams
// are in use when it comes.
TEST_F(Connect, SignalMidTunnelLeavesSharedFlagsAsTheyWere) {
  serve({});  // echoes until the tunnel ends
  struct Case {
    const char* name;
    shared_streams (*open)();
    int signal;
  };
  const Case cases[] = {
      {"terminal, Ctrl-C", terminal_streams, SIGINT},
      {"terminal, hang-up", terminal_streams, SIGHUP},
      {"pipes, SIGTERM", pipe_streams, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const shared_streams streams = c.open();
    const int input_flags = ::fcntl(streams.input, F_GETFL);
    const int output_flags = ::fcntl(streams.output, F_GETFL);

    background_options o;
    o.args = {"connect", "web.p1.test:22"};
    o.env = environment();
    o.stdin_fd = streams.input;
    o.stdout_fd = streams.output;
    background_program program(tamberlode_binary(), o);
    ASSERT_EQ(::write(streams.type_into, "ping", 4), 4);
    EXPECT_EQ(read_until(streams.read_from, "ping"), "ping");  // there and back
    EXPECT_EQ(::fcntl(streams.input, F_GETFL), input_flags);
    EXPECT_EQ(::fcntl(streams.output, F_GETFL), output_flags);

    program.send_signal(c.signal);
    const auto r = program.wait(std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.signal);  // the default action: no handler of the program's own
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(::fcntl(streams.input, F_GETFL), input_flags);
    EXPECT_EQ(::fcntl(streams.output, F_GETFL), output_flags);
    EXPECT_EQ(input_flags & O_NONBLOCK, 0);
    for (const int fd : streams.all) ::close(fd);
  }
}

TEST_F(Connect, ReaderOfStandardOutputGone) {
  serve(service_script::flooding());
  const std::string err_file = dir_.file("err.txt");
  program_options o = run_options(
      {"-c",
       "\"$0\" connect web.p1.test:22 2>\"$1\" | head -c 1000 >/dev/null; exit ${PIPESTATUS[0]}",
       tamberlode_binary(), err_file});
  const auto r = run_program("/bin/bash", o);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(
      temp_dir::read(err_file),
      error_line_with_system_words("tamberlode: write to standard output: ", "Broken pipe"));
}

TEST_F(Connect, TunnelResetMidway) {
  serve(service_script::flooding());
  edge_.reset_after(200000);
  const auto r = run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_LE(r.out.size(), 200000u);
  EXPECT_THAT(r.err, error_line_with_system_words("tamberlode: read from the tunnel: ",
                                                  "Connection reset by peer"));
}

TEST_F(Connect, Refusals) {
  serve({});
  edge_.refuse("web.p1.test:23", 403, "  no access\n");
  struct Case {
    const char* name;
    const char* target;
    std::string err;
  };
  const Case cases[] = {
      {"refused by the edge", "web.p1.test:23", "tamberlode: web.p1.test:23: no access\n"},
      {"target in capitals is lower-cased", "WEB.P1.TEST:23",
       "tamberlode: web.p1.test:23: no access\n"},
      {"no such target", "db.p1.test:5432", "tamberlode: db.p1.test:5432: no such target\n"},
      {"bad target", "web", "tamberlode: \"web\" is not NAME:PORT\n"},
      // Arrives whole, whatever the system's narrow code page could hold.
      {"bad target beyond ASCII", "W\u00c9b\u6771",
       "tamberlode: \"w\u00e9b\u6771\" is not NAME:PORT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(tamberlode_binary(), run_options({"connect", c.target}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, 1);
  }

  edge_.forget_tokens();
  const auto r = run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
  EXPECT_EQ(r.err,
            "tamberlode: web.p1.test:22: not signed in, or the sign-in ended: run tamberlode "
            "login p1.test\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(Connect, EdgeThatCannotBeReached) {
  test_ca stranger("stranger CA");
  edge_.use_certificate(stranger.issue_edge_certificate());
  const auto untrusted =
      run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
  EXPECT_EQ(untrusted.err,
            "tamberlode: could not reach p1.test: TLS handshake with p1.test: certificate verify "
            "failed: unable to get local issuer certificate\n");
  EXPECT_EQ(untrusted.exit_status, 1);

  int port = 0;
  {
    test_edge gone{ca_.issue_edge_certificate()};
    port = gone.port();
  }
  write_store("127.0.0.1:" + std::to_string(port));
  const auto refused = run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
  EXPECT_THAT(
      refused.err,
      error_line_with_system_words(
          "tamberlode: could not reach p1.test: connect 127.0.0.1:" + std::to_string(port) + ": ",
          "Connection refused"));
  EXPECT_EQ(refused.exit_status, 1);
}

TEST_F(Connect, BrokenEdges) {
  serve(service_script::echo_until(1));
  struct Case {
    const char* name;
    edge_behaviour behaviour;
    std::string err;
  };
  const Case cases[] = {
      {"answer that is not HTTP", edge_behaviour::garbage_answer,
       "tamberlode: reading the answer of p1.test: bad version\n"},
      // OpenSSL itself refuses a protocol it did not offer.
      {"another application protocol", edge_behaviour::alpn_other,
       "tamberlode: could not reach p1.test: TLS handshake with p1.test: bad extension (SSL "
       "routines)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edge_.set_behaviour(c.behaviour);
    const auto r = run_program(tamberlode_binary(), run_options({"connect", "web.p1.test:22"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, 1);
  }
}

}  // namespace
}  // namespace tamberlode::test
