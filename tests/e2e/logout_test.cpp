// logout as users meet it, against the test edge: which sign-ins go, the revoke requests the
// edge receives, edges that fail, and the store written back once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "e2e/sign_in_fixture.hpp"
#include "edge/test_service.hpp"
#include "edge/tunnel.hpp"
#include "store/store_file.hpp"
#include "support/background_program.hpp"
#include "support/bounded_run.hpp"
#include "support/environment.hpp"

namespace tamberlode::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

class Logout : public SignInFixture {
 protected:
  // Sign-ins whose tokens the edge knows, all reached through the test edge.
  void sign_in(const std::vector<std::pair<std::string, std::string>>& domain_host) {
    // Each token is first registered with the plane, so revoking it is accepted and shows up in
    // revoked_tokens. The expiry is left default.
    signin_store store;
    for (const auto& [domain, host] : domain_host) {
      const std::string token = "tok-" + domain;
      plane().issue_token(token);
      store[domain] = signin{domain, host, edge_.address(), "me@" + domain, {}, token};
    }
    dir_.write("cfg/tokens.json", encode_store(store));
  }

  // Reads the keys back from the file, in the order decode_store yields them.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [key, s] : decode_store(store_text()).value()) out.push_back(key);
    return out;
  }

  // Copies the plane's tokens into a vector so they compare in order with strings.
  std::vector<std::string> revoked() {
    const auto tokens = plane().revoked_tokens();
    return {tokens.begin(), tokens.end()};
  }

  // Runs the program in the background with the same environment as a foreground run, so two runs
  // can overlap.
  std::unique_ptr<background_program> start(std::vector<std::string> args) const {
    background_options o;
    o.env = options({}).env;
    o.args = std::move(args);
    return std::make_unique<background_program>(tamberlode_binary(), o);
  }
};

// The revoke carries the token in a Bearer header, has an empty body, and names the sign-in's host
// in Host.
std::string revoke_call(const std::string& host, const std::string& token) {
  return "POST /__qv/cli/revoke HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: 0\r\n\r\n";
}

using strings = std::vector<std::string>;

TEST_F(Logout, AllRevokesEverySignInOneRequestEach) {
  sign_in({{"p1.test", "p1.test"}, {"p2.test", "p2.test"}, {"x.p1.test", "p1.test"}});
  const auto r = run({"logout", "--all"});
  EXPECT_EQ(r.out, "Signed out of p1.test.\nSigned out of p2.test.\nSigned out of x.p1.test.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
  // Revokes follow key order, and each goes to its sign-in's host: the token of x.p1.test goes to
  // host p1.test.
  EXPECT_EQ(plane().requests_to("/__qv/cli/revoke"),
            (strings{revoke_call("p1.test", "tok-p1.test"), revoke_call("p2.test", "tok-p2.test"),
                     revoke_call("p1.test", "tok-x.p1.test")}));
  EXPECT_EQ(revoked(), (strings{"tok-p1.test", "tok-p2.test", "tok-x.p1.test"}));
}

TEST_F(Logout, SelectionByWords) {
  struct Case {
    const char* name;
    strings words;
    strings signed_out;  // in the order of the lines
  };
  // A word selects by exact key or by exact host, and every sign-in on a matching host goes. Words
  // match only as typed, so a change of case, a scheme or a slash selects nothing. Only "--all",
  // on its own, means every sign-in. With no word and several sign-ins, nothing is signed out, and
  // every case still exits 0 with an empty stderr.
  const Case cases[] = {
      {"by key", {"p2.test"}, {"p2.test"}},
      {"by host, every match", {"edge.p2.test"}, {"p2.test", "p3.test"}},
      {"no word with several", {}, {}},
      {"two words", {"--all", "p1.test"}, {}},
      {"other letter case", {"P1.test"}, {}},
      {"with a scheme", {"https://p1.test"}, {}},
      {"with a final slash", {"p1.test/"}, {}},
      {"--all in capitals", {"--ALL"}, {}},
      {"-all with one dash", {"-all"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in again for each case, since earlier cases remove entries.
    sign_in({{"p1.test", "p1.test"}, {"p2.test", "edge.p2.test"}, {"p3.test", "edge.p2.test"}});
    const auto before = plane().requests_to("/__qv/cli/revoke").size();
    strings args{"logout"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto r = run(args);
    std::string lines;
    strings left{"p1.test", "p2.test", "p3.test"};
    for (const auto& key : c.signed_out) {
      lines += "Signed out of " + key + ".\n";
      std::erase(left, key);
    }
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(keys(), left);
    // One revoke per signed-out entry, counted from before this case.
    EXPECT_EQ(plane().requests_to("/__qv/cli/revoke").size() - before, c.signed_out.size());
  }
}

TEST_F(Logout, NoWordWithOneSignIn) {
  sign_in({{"p1.test", "p1.test"}});
  const auto r = run({"logout"});
  EXPECT_EQ(r.out, "Signed out of p1.test.\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
  EXPECT_EQ(revoked(), strings{"tok-p1.test"});
}

// Even with nothing to sign out, logout writes the store, creating "{}".
TEST_F(Logout, WithoutStoreFileWritesAnEmptyOne) {
  const auto r = run({"logout", "--all"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
}

TEST_F(Logout, TokenTheEdgeNoLongerKnows) {
  dir_.write(
      "cfg/tokens.json",
      encode_store({{"p1.test", signin{"p1.test", "p1.test", edge_.address(), "", {}, "stale"}}}));
  // An edge that answers 401 still counts as signed out: the entry goes and the run exits 0.
  const auto r = run({"logout", "p1.test"});
  EXPECT_EQ(r.out, "Signed out of p1.test.\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
  EXPECT_EQ(plane().requests_to("/__qv/cli/revoke"), strings{revoke_call("p1.test", "stale")});
  EXPECT_TRUE(revoked().empty());  // the edge answered 401
}

TEST_F(Logout, EdgesThatFailAreIgnored) {
  const std::string gone = [] {
    test_edge closed(test_ca().issue_edge_certificate());
    return closed.address();
  }();
  signin_store store;
  // A refused connection, a host that makes no valid URL and an empty token are each passed over
  // silently, and all three entries are still removed.
  store["a.test"] = signin{"a.test", "a.test", gone, "", {}, "t1"};         // refused
  store["b.test"] = signin{"b.test", "b test", "", "", {}, "t2"};           // no valid URL
  store["c.test"] = signin{"c.test", "c.test", "127.0.0.1:1", "", {}, ""};  // refused
  dir_.write("cfg/tokens.json", encode_store(store));
  const auto r = run({"logout", "--all"});
  EXPECT_EQ(r.out, "Signed out of a.test.\nSigned out of b.test.\nSigned out of c.test.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
}

TEST_F(Logout, SilentEdgeHoldsEachRevokeForTenSecondsAtMost) {
  sign_in({{"p1.test", "p1.test"}});
  // The revoke answer is held for 120s. The run still ends within 9 to 15 seconds and removes the
  // entry.
  plane().script_revoke({200, "{}", "application/json", 120s});
  const auto started = clock::now();
  const auto r = run({"logout"});
  const auto took = clock::now() - started;
  EXPECT_EQ(r.out, "Signed out of p1.test.\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(store_text(), "{}");
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 15s);
}

TEST_F(Logout, SaveFailureKeepsTheFile) {
  sign_in({{"p1.test", "p1.test"}, {"p2.test", "p2.test"}});
  const std::string before = store_text();
  // A directory at the temporary path makes the save fail. The lines are printed, yet the file
  // keeps both sign-ins and the run exits 1.
  dir_.write("cfg/tokens.json.tmp/keep", "");
  const auto r = run({"logout", "--all"});
  EXPECT_EQ(r.out, "Signed out of p1.test.\nSigned out of p2.test.\n");
  EXPECT_EQ(r.err.rfind("tamberlode: ", 0), 0u) << r.err;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(store_text(), before);
}

TEST_F(Logout, UnreadableStoreRevokesNothing) {
  sign_in({{"p1.test", "p1.test"}});
  // A JSON array cannot be read as a store, so logout stops before any revoke and leaves the text
  // as it was.
  dir_.write("cfg/tokens.json", "[]");
  const auto r = run({"logout", "--all"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tamberlode: cannot read array into the sign-in store: want an object\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(store_text(), "[]");
  EXPECT_TRUE(plane().requests_to("/__qv/cli/revoke").empty());
}

// A login that lands while logout waits for its revoke is kept: logout takes out only what it
// revoked, from the file as it is when it writes. A sign-in to the very preview being signed
// out holds a new token, which logout never revoked.
TEST_F(Logout, SignInMadeDuringTheRevokesStays) {
  struct Case {
    const char* name;
    const char* login_host;
    strings keys_after;
  };
  const Case cases[] = {
      {"another preview", "p2.test", {"p2.test"}},
      {"the same preview again", "p1.test", {"p1.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in({{"p1.test", "p1.test"}});
    // The revoke is held for 3s, giving the login time to finish while logout waits.
    plane().script_revoke({200, "{}", "application/json", 3s});
    auto out = start({"logout", "p1.test"});
    const auto before = plane().requests_to("/__qv/cli/revoke").size();
    // Waits until logout's revoke reaches the edge, so the login below starts after logout has
    // read the store.
    ASSERT_TRUE(
        eventually([&] { return plane().requests_to("/__qv/cli/revoke").size() > before; }));

    plane().decide_on_poll(1, true);
    const auto in = run({"login", c.login_host, "--edge-ip", edge_.address()});
    ASSERT_EQ(in.exit_status, 0) << in.err;
    const std::string fresh_token = plane().attempts().back().token;
    ASSERT_TRUE(out->running()) << "the login did not land during the revoke";

    const auto r = out->wait(15s);
    EXPECT_EQ(r.out, "Signed out of p1.test.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(keys(), c.keys_after);
    // In the same-preview case, the entry under p1.test is the login's, with its fresh token, not
    // removed by the logout that revoked the old token.
    EXPECT_EQ(decode_store(store_text()).value().at(c.login_host).Token, fresh_token);
  }
}

// Two logouts of different previews at once: each removal survives the other's save.
TEST_F(Logout, TwoAtOnceKeepEachOthersRemovals) {
  sign_in({{"p1.test", "p1.test"}, {"p2.test", "p2.test"}, {"x.p1.test", "x.p1.test"}});
  // Each logout holds its revoke for a second, so their reading and writing of the store overlap.
  plane().script_revoke({200, "{}", "application/json", 1s});
  auto first = start({"logout", "p1.test"});
  auto second = start({"logout", "p2.test"});
  const auto r1 = first->wait(15s);
  const auto r2 = second->wait(15s);
  EXPECT_EQ(r1.out, "Signed out of p1.test.\n");
  EXPECT_EQ(r2.out, "Signed out of p2.test.\n");
  EXPECT_EQ(r1.exit_status, 0);
  EXPECT_EQ(r2.exit_status, 0);
  // Only x.p1.test remains: neither save put back the entry the other had removed.
  EXPECT_EQ(keys(), strings{"x.p1.test"});
}

// The whole life of a sign-in: login, a tunnel with its token, logout, and the token refused.
TEST_F(Logout, SignedOutTokenNoLongerOpensTunnels) {
  test_service service;
  edge_.route("ssh.p1.test:22", "127.0.0.1", service.port());
  plane().decide_on_poll(1, true);
  const auto in = login();
  ASSERT_EQ(in.exit_status, 0) << in.err;
  // The stored sign-in is passed straight to open() below, in the test process.
  const signin stored = decode_store(store_text()).value().at("p1.test");

  // The tunnels opened here, in the test process, trust the test edge as the program does.
  const scoped_env ca_file("TAMBERLODE_CA_FILE", ca_file_);
  boost::asio::io_context io;
  auto open_tunnel = [&]() -> result<void> {
    // This cancel signal is never raised, so only the tunnel's own outcome ends the call.
    cancel_signal never(io.get_executor());
    auto tunnel = run_bounded(io, open(never, "ssh.p1.test:22", stored));
    if (!tunnel) return tunnel.error();
    tunnel->close();
    return {};
  };
  // The token opens a tunnel before logout, so the later failure comes from the revoke and not
  // from the setup.
  const auto before = open_tunnel();
  EXPECT_TRUE(before.has_value()) << before.error().message();

  const auto out = run({"logout"});
  ASSERT_EQ(out.exit_status, 0);
  const auto after = open_tunnel();
  ASSERT_FALSE(after.has_value());
  // The error names the command that signs in again.
  EXPECT_EQ(after.error().message(),
            "ssh.p1.test:22: not signed in, or the sign-in ended: run tamberlode login p1.test");

  // The token was never shown on either stream of either command.
  for (const auto* text : {&in.out, &in.err, &out.out, &out.err}) {
    EXPECT_EQ(text->find(stored.Token), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace tamberlode::test
