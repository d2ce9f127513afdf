// No token ever reaches standard output or standard error: every command, run the ways it
// succeeds and the ways it fails (flags, targets, refusals, broken edges, damaged and
// unwritable sign-in files), is searched for any piece of the tokens it held.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "e2e/sign_in_fixture.hpp"
#include "edge/test_service.hpp"
#include "store/store_file.hpp"
#include "support/background_program.hpp"

namespace tamberlode::test {
namespace {

// Long and random enough that none of its pieces turns up in ordinary output.
const std::string secret = "tQ7zK9xWm4pR2vYLb8nH";

class Secrets : public SignInFixture {
 protected:
  Secrets() {
    plane().issue_token(secret);  // opens tunnels and can be revoked
    edge_.route("web.p1.test:22", "127.0.0.1", echo_.port());
    edge_.refuse("web.p1.test:403", 403, "no access\n");
  }

  // One sign-in to p1.test holding the secret, its edge at `edge_address`.
  void store_sign_in(const std::string& edge_address) {
    signin s{"p1.test", "p1.test", edge_address, "me@p1.test", {}, secret};
    s.Expires = parse_rfc3339("2099-01-01T00:00:00Z").value();
    dir_.write("cfg/tokens.json", encode_store({{"p1.test", s}}));
  }

  // Runs the program and checks both streams for every 8-byte piece of every secret: a
  // token cut short or split by a quote still counts as shown.
  program_run check(const char* what, std::vector<std::string> args,
                    const std::vector<std::string>& secrets = {secret},
                    std::optional<std::string> input = std::nullopt) {
    SCOPED_TRACE(what);
    auto o = options(std::move(args));
    o.stdin_data = std::move(input);
    const auto r = run_program(tamberlode_binary(), o);
    expect_no_secret(r.out, r.err, secrets);
    ++runs_;
    return r;
  }

  static void expect_no_secret(const std::string& out, const std::string& err,
                               const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
      ASSERT_GE(s.size(), 8u);
      for (std::size_t i = 0; i + 8 <= s.size(); ++i) {
        const std::string piece = s.substr(i, 8);
        EXPECT_EQ(out.find(piece), std::string::npos) << "standard output: " << out;
        EXPECT_EQ(err.find(piece), std::string::npos) << "standard error: " << err;
      }
    }
  }

  test_service echo_{service_script::echo_until(5)};
  int runs_ = 0;
};

TEST_F(Secrets, NoCommandShowsAToken) {
  store_sign_in(edge_.address());
  // Every command, the ways users call it and the ways they get it wrong.
  check("usage", {});
  check("help", {"help"});
  check("version", {"version"});
  check("unknown command", {"bogus"});
  EXPECT_EQ(check("status", {"status"}).exit_status, 0);
  EXPECT_EQ(check("connect", {"connect", "web.p1.test:22"}, {secret}, "hello").out, "hello");
  check("connect: help", {"connect", "--help"});
  check("connect: unknown flag", {"connect", "web.p1.test:22", "--bogus"});
  check("connect: flag without its value", {"connect", "web.p1.test:22", "--via"});
  check("connect: no target", {"connect"});
  check("connect: bad target", {"connect", "web"});
  check("connect: no such sign-in", {"connect", "web.p1.test:22", "--via", "p9.test"});
  check("connect: refused", {"connect", "web.p1.test:403"});
  check("connect: no route", {"connect", "db.p1.test:5432"});
  check("forward: usage", {"forward", "0"});
  check("forward: unknown flag", {"forward", "--bogus", "0", "web.p1.test:22"});
  check("forward: bad target", {"forward", "0", "web"});
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    check("forward: port in use",
          {"forward", std::to_string(taken.local_endpoint().port()), "web.p1.test:22"});
  }
  check("login: no address", {"login"});
  check("login: unknown flag", {"login", "p1.test", "--bogus"});
  check("logout: unknown word", {"logout", "p9.test"});

  // forward as it serves: the banner, a refused connection's error line, Ctrl-C.
  {
    background_options o;
    o.args = {"forward", "0", "web.p1.test:403"};
    for (const auto& [k, v] : options({}).env) o.env[k] = v;
    background_program program(tamberlode_binary(), o);
    ASSERT_TRUE(program.wait_for_stderr("Press Ctrl-C to stop.\n")) << program.err();
    const std::string banner = program.err();
    const auto port = std::stoi(banner.substr(banner.find(':') + 1));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket local(io);
    local.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ASSERT_TRUE(program.wait_for_stderr("no access\n"));
    program.send_signal(SIGINT);
    const auto r = program.wait();
    EXPECT_EQ(r.exit_status, 0);
    expect_no_secret(r.out, r.err, {secret});
    ++runs_;
  }

  // The edge turns the token down, or breaks, or cannot be trusted or reached.
  edge_.forget_tokens();
  EXPECT_NE(check("connect: token refused", {"connect", "web.p1.test:22"})
                .err.find("not signed in, or the sign-in ended"),
            std::string::npos);
  plane().issue_token(secret);
  edge_.set_behaviour(edge_behaviour::garbage_answer);
  check("connect: answer that is not HTTP", {"connect", "web.p1.test:22"});
  edge_.set_behaviour(edge_behaviour::reset_after_request);
  check("connect: reset after the request", {"connect", "web.p1.test:22"});
  edge_.set_behaviour(edge_behaviour::normal);
  {
    test_ca stranger("stranger CA");
    edge_.use_certificate(stranger.issue_edge_certificate());
    check("connect: untrusted edge", {"connect", "web.p1.test:22"});
    edge_.use_certificate(ca_.issue_edge_certificate());
  }
  const std::string closed = [] {
    test_edge gone(test_ca().issue_edge_certificate());
    return gone.address();
  }();
  store_sign_in(closed);
  check("connect: edge unreachable", {"connect", "web.p1.test:22"});
  EXPECT_EQ(check("logout: edge unreachable", {"logout", "--all"}).exit_status, 0);

  // A sign-in file damaged in and around the token: the parse error must not quote it.
  const std::string head = "{\"p1.test\": {\"domain\": \"p1.test\", \"host\": \"p1.test\", ";
  const std::string damaged[] = {
      head + "\"token\": \"" + secret,
      head + "\"token\": \"" + secret.substr(0, 10) + "\n" + secret.substr(10) + "\"}}",
      head + "\"token\": " + secret + "}}",
      head + "\"token\": \"" + secret + "\\q\"}}",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    dir_.write("cfg/tokens.json", text);
    for (const char* command : {"status", "connect", "forward", "logout"}) {
      std::vector<std::string> args{command};
      if (std::string(command) == "connect") args.push_back("web.p1.test:22");
      if (std::string(command) == "forward") args = {"forward", "0", "web.p1.test:22"};
      EXPECT_EQ(check(command, args).exit_status, 1);
    }
    plane().decide_on_poll(1, true);
    const auto r =
        check("login onto a damaged file", {"login", "p1.test", "--edge-ip", edge_.address()});
    EXPECT_EQ(r.exit_status, 1);
    expect_no_secret(r.out, r.err, {plane().attempts().back().token});
  }

  // login's own token, as it is issued and stored, and when it cannot be stored.
  std::filesystem::remove(store_);
  plane().decide_on_poll(1, true);
  const auto in = check("login", {"login", "p1.test", "--edge-ip", edge_.address()});
  EXPECT_EQ(in.exit_status, 0) << in.err;
  const std::string issued = plane().attempts().back().token;
  expect_no_secret(in.out, in.err, {issued});
  check("status after login", {"status"}, {issued});
  dir_.write("cfg/tokens.json.tmp/keep", "");
  const auto unsaved =
      check("login, file not writable", {"login", "p1.test", "--edge-ip", edge_.address()});
  EXPECT_EQ(unsaved.exit_status, 1);
  expect_no_secret(unsaved.out, unsaved.err, {issued, plane().attempts().back().token});
  plane().decide_on_poll(1, false);
  check("login denied", {"login", "p1.test", "--edge-ip", edge_.address()}, {issued});
  EXPECT_EQ(check("logout, file not writable", {"logout", "--all"}, {issued}).exit_status, 1);
  std::filesystem::remove_all(dir_.file("cfg/tokens.json.tmp"));
  EXPECT_EQ(check("logout", {"logout", "--all"}, {issued}).exit_status, 0);
  EXPECT_EQ(plane().revoked_tokens().count(issued), 1u);

  std::cout << "runs searched for a token: " << runs_ << "\n";
}

}  // namespace
}  // namespace tamberlode::test
