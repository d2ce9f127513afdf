// Name lookups and the addresses they give, as users meet them: a slow resolver holds up
// neither other connections, nor Ctrl-C, nor the time limit, and a name whose first address
// drops packets still connects through the next. A stand-in for the system's lookup, loaded
// with LD_PRELOAD, answers chosen names after a chosen delay with chosen addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/edge_fixture.hpp"
#include "edge/test_service.hpp"
#include "support/background_program.hpp"
#include "support/loopback_client.hpp"

namespace tamberlode::test {
namespace {

using namespace std::chrono_literals;

class NameLookups : public EdgeWorld {
 protected:
  NameLookups() { edge_.route("web.p1.test:22", "127.0.0.1", echo_.port()); }

  // The program's environment with the lookup stand-in answering as `script` says.
  std::map<std::string, std::optional<std::string>> environment_with(
      const std::string& script) const {
    auto env = environment();
    env["LD_PRELOAD"] = TAMBERLODE_LOOKUP_SHIM;
    env["TAMBERLODE_TEST_LOOKUPS"] = script;
    // A sanitized build insists on being first in the list of libraries; the stand-in is not
    // sanitized, so the order does not matter to it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    return env;
  }

  std::string edge_port() const { return std::to_string(edge_.port()); }

  test_service echo_;
};

TEST_F(NameLookups, RunSideBySide) {
  // Each lookup takes 3 s. One after another, the fourth and fifth connections would wait
  // past the 10-second limit of their dials.
  write_store("slow.test:" + edge_port());
  background_options o;
  o.args = {"forward", "0", "web.p1.test:22"};
  o.env = environment_with("slow.test=3000:127.0.0.1");
  background_program program(tamberlode_binary(), o);
  ASSERT_TRUE(program.wait_for_stderr("Press Ctrl-C to stop.\n")) << program.err();
  const std::string banner = program.err();
  const int port = std::stoi(banner.substr(banner.rfind("127.0.0.1:") + 10));

  std::vector<std::unique_ptr<loopback_client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<loopback_client>(port, 20s));
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->send("client " + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) {
    const std::string expected = "client " + std::to_string(i);
    EXPECT_EQ(clients[i]->receive(expected.size()), expected);
  }
  program.send_signal(SIGINT);
  const auto r = program.wait();
  EXPECT_EQ(r.err, banner);  // no connection failed
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(NameLookups, CtrlCEndsALoginInTheMiddleOfALookup) {
  // The lookup would take a minute; the run ends at once, without waiting for it.
  program_options o = run_options({"login", "p1.test", "--edge-ip", "slow.test:" + edge_port()});
  o.env = environment_with("slow.test=60000:127.0.0.1");
  o.signal_to_send = SIGINT;
  o.signal_after = 500ms;
  o.timeout = 20s;
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err,
            "tamberlode: could not reach p1.test: POST https://p1.test/__qv/cli/start: "
            "cancelled\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(NameLookups, TheTimeLimitEndsALookup) {
  write_store("slow.test:" + edge_port());
  program_options o = run_options({"connect", "web.p1.test:22"});
  o.env = environment_with("slow.test=60000:127.0.0.1");
  o.timeout = 30s;
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "tamberlode: could not reach p1.test: timed out after 10s connecting to "
                   "slow.test:" +
                       edge_port() + "\n");
  EXPECT_EQ(r.exit_status, 1);
}

// A listener whose queue of connections is full: the system drops further connection
// requests unanswered, as a broken route does.
class black_hole {
 public:
  black_hole(const char* address, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const auto* at = reinterpret_cast<const sockaddr*>(&a);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    bound_ = ::bind(listener_, at, sizeof a) == 0 && ::listen(listener_, 0) == 0;
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    bound_ = bound_ && ::connect(filler_, at, sizeof a) == 0;  // fills the queue of one
  }
  ~black_hole() {
    ::close(filler_);
    ::close(listener_);
  }
  black_hole(const black_hole&) = delete;
  black_hole& operator=(const black_hole&) = delete;
  bool ready() const { return bound_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  bool bound_ = false;
};

TEST_F(NameLookups, AnAddressThatDropsPacketsDoesNotHoldUpTheNext) {
  // The name's first address never answers; tried one after the other, the dial would wait
  // on it until the 10-second limit ended it.
  black_hole hole("127.0.0.2", edge_.port());
  ASSERT_TRUE(hole.ready());
  const std::string data = "through the second address";
  test_service echo(service_script::echo_until(data.size()));
  edge_.route("race.p1.test:22", "127.0.0.1", echo.port());
  write_store("two.test:" + edge_port());
  program_options o = run_options({"connect", "race.p1.test:22"});
  o.env = environment_with("two.test=0:127.0.0.2,127.0.0.1");
  o.stdin_data = data;
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.out, data);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace tamberlode::test
