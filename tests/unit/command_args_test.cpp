// Each command's reading of its words: which flags it takes (its usage), flags before or after
// the positional arguments, its usage errors, and a flag stop judged before the positionals.
// The parsing itself and its messages are flag_set_test's.
#include "cli/command_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/environment.hpp"

namespace tamberlode::cli {
namespace {

using words = std::vector<std::string>;

// Tests how read_login_args, read_connect_args and read_forward_args turn a command's words into a
// record or a refusal, and how normalize_host shapes a host. A refusal holds either a flag_stop
// (help or a bad flag, with usage text) or an error. stop_of and error_of pick out the kind a test
// expects and fail the test when the other kind or a success comes back. Login cases set
// TAMBERLODE_EDGE_IP through test::scoped_env one case at a time, because the edge-ip flag takes
// its default from it. Several tests pin the order of checks: a flag problem is reported before a
// missing or bad positional.
const char* const connect_usage =
    "Usage of connect:\n"
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";
const char* const forward_usage =
    "Usage of forward:\n"
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";

using kind = flag_stop::kind;

// The flag stop that reading args comes to; fails the test when there is none.
template <class T>
flag_stop stop_of(const args_result<T>& got) {
  // A success is turned into an error refusal so the check below fails; the default flag_stop
  // returned then lets the calling test carry on.
  const refusal why = got ? refusal(make_error("read")) : got.error();
  EXPECT_TRUE(std::holds_alternative<flag_stop>(why));
  const auto* stop = std::get_if<flag_stop>(&why);
  return stop ? *stop : flag_stop{};
}

// The error message that reading args comes to; fails the test when there is none.
template <class T>
std::string error_of(const args_result<T>& got) {
  // This is the mirror of stop_of: a success becomes a flag_stop so the check fails, and the
  // result is an empty message.
  const refusal why = got ? refusal(flag_stop{}) : got.error();
  EXPECT_TRUE(std::holds_alternative<error>(why));
  const auto* failure = std::get_if<error>(&why);
  return failure ? failure->message() : std::string();
}

constexpr const char* edge_ip = "TAMBERLODE_EDGE_IP";

TEST(NormalizeHost, DropsSchemeAndOneSlashAndLowerCases) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "p1.test", "p1.test"},
      {"https and slash", "https://P1.Example.COM/", "p1.example.com"},
      {"http", "http://p1.test", "p1.test"},
      {"https then http", "https://http://p1.test", "p1.test"},
      {"http then https: only the first goes", "http://https://p1.test", "https://p1.test"},
      {"scheme match is case-sensitive", "HTTPS://P1.test", "https://p1.test"},
      {"only one slash", "p1.test//", "p1.test/"},
      {"unicode lower-casing", "\u00C0B.Test", "\u00E0b.test"},
      {"only a slash", "/", ""},
      {"only a scheme", "https://", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_host(c.in), c.want);
  }
}

TEST(LoginArgs, ReadsHostAndEdgeIp) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    words args;
    std::string host;
    std::string edge_ip;
  };
  // An empty variable counts as no default. Reading stops at the first word after the host, so a
  // later --edge-ip is not taken.
  const Case cases[] = {
      {"host only", std::nullopt, {"https://P1.Test/"}, "p1.test", ""},
      {"flag after host",
       std::nullopt,
       {"p1.test", "--edge-ip", "10.0.0.2"},
       "p1.test",
       "10.0.0.2"},
      {"flag before host",
       std::nullopt,
       {"--edge-ip", "10.0.0.2", "p1.test"},
       "p1.test",
       "10.0.0.2"},
      {"default from the environment", "10.0.0.1", {"p1.test"}, "p1.test", "10.0.0.1"},
      {"given flag wins", "10.0.0.1", {"p1.test", "--edge-ip=10.0.0.2"}, "p1.test", "10.0.0.2"},
      {"empty environment is unset", "", {"p1.test"}, "p1.test", ""},
      {"words after the first positional are ignored",
       std::nullopt,
       {"p1.test", "extra", "--edge-ip", "10.0.0.2"},
       "p1.test",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::scoped_env env(edge_ip, c.env);
    const auto got = read_login_args(c.args);
    ASSERT_TRUE(got.has_value()) << error_of(got);
    EXPECT_EQ(got->preview_address, c.host);
    EXPECT_EQ(got->edge_ip, c.edge_ip);
  }
}

TEST(LoginArgs, MissingHostIsAUsageError) {
  const test::scoped_env env(edge_ip, std::nullopt);
  // All three cases give the usage line, including a host placed after "--".
  for (const words& args : {words{}, words{"--edge-ip", "10.0.0.2"}, words{"--", "p1.test"}}) {
    EXPECT_EQ(error_of(read_login_args(args)), "usage: tamberlode login HOST");
  }
}

TEST(LoginArgs, TakesEdgeIpWithTheEnvironmentAsDefault) {
  const std::string head =
      "Usage of login:\n"
      "  -edge-ip string\n"
      "    \tconnect to this address instead of resolving the host (TLS still checks the name)";
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string usage;
  };
  // The default is shown in the usage only when the variable is non-empty, so empty and unset
  // produce the same text.
  const Case cases[] = {
      {"set", "10.0.0.1", head + " (default \"10.0.0.1\")\n"},
      {"empty", "", head + "\n"},
      {"unset", std::nullopt, head + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::scoped_env env(edge_ip, c.env);
    EXPECT_EQ(stop_of(read_login_args({"p1.test", "-h"})).usage, c.usage);
  }
}

TEST(LoginArgs, FlagStopComesBeforeTheMissingHost) {
  // The bad flag is reported although the host is missing too, and the message names the flag with
  // a single dash.
  const auto stop = stop_of(read_login_args({"--bogus"}));
  EXPECT_EQ(stop.what, kind::bad_flag);
  EXPECT_EQ(stop.message, "flag provided but not defined: -bogus");
}

TEST(ConnectArgs, ReadsTargetAndVia) {
  struct Case {
    const char* name;
    words args;
    std::string target;
    std::string via;
  };
  // A double-dash flag takes the next word as its value. The target is trimmed and lower-cased, so
  // " Web:22 " becomes "web:22".
  const Case cases[] = {
      {"flag after target", {"web:22", "--via", "p1"}, "web:22", "p1"},
      {"flag before target", {"--via", "p1", "web:22"}, "web:22", "p1"},
      {"flag with =", {"--via=p1", "web:22"}, "web:22", "p1"},
      {"target normalised", {" Web:22 "}, "web:22", ""},
      {"parse stops at the first word after the target",
       {"web:22", "extra", "--via", "p1"},
       "web:22",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_connect_args(c.args);
    ASSERT_TRUE(got.has_value()) << error_of(got);
    EXPECT_EQ(got->target, c.target);
    EXPECT_EQ(got->via, c.via);
  }
}

TEST(ConnectArgs, ReturnsTheTargetError) {
  struct Case {
    const char* name;
    words args;
    std::string message;
  };
  // "-via" with one dash does not take "p1", so "p1" is judged as the target. After "--" the
  // message quotes an empty target, the same as with no words at all.
  const Case cases[] = {
      {"single-dash flag takes no next word", {"-via", "p1", "web:22"}, R"("p1" is not NAME:PORT)"},
      {"double dash owns the target", {"--", "web:22"}, R"("" is not NAME:PORT)"},
      {"no argument", {}, R"("" is not NAME:PORT)"},
      {"bad target", {"web"}, R"("web" is not NAME:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_connect_args(c.args)), c.message);
  }
}

TEST(ConnectArgs, TakesViaAndStopsOnAFlagBeforeTheTarget) {
  EXPECT_EQ(stop_of(read_connect_args({"-h"})).usage, connect_usage);
  // Flags after the target are read too, and the flag is judged before the target, which is
  // bad as well here.
  for (const words& args : {words{"web:22", "--bogus"}, words{"web", "--bogus"}}) {
    const auto stop = stop_of(read_connect_args(args));
    EXPECT_EQ(stop.what, kind::bad_flag);
    EXPECT_EQ(stop.message, "flag provided but not defined: -bogus");
  }
}

TEST(ForwardArgs, ReadsListenAddressTargetAndVia) {
  struct Case {
    const char* name;
    words args;
    std::string listen;
    std::string target;
    std::string via;
  };
  const Case cases[] = {
      {"bare port on loopback", {"2222", "Web:22"}, "127.0.0.1:2222", "web:22", ""},
      {"flag first", {"--via", "p1", "222", "web:22"}, "127.0.0.1:222", "web:22", "p1"},
      {"address kept", {"0.0.0.0:2222", "web:22"}, "0.0.0.0:2222", "web:22", ""},
      {"empty host kept", {":2222", "web:22"}, ":2222", "web:22", ""},
      {"bracketed address kept", {"[::1]:2222", "web:22"}, "[::1]:2222", "web:22", ""},
      {"double dash before positionals", {"--", "-1", "web:22"}, "127.0.0.1:-1", "web:22", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_forward_args(c.args);
    ASSERT_TRUE(got.has_value()) << error_of(got);
    EXPECT_EQ(got->listen_address, c.listen);
    EXPECT_EQ(got->target, c.target);
    EXPECT_EQ(got->via, c.via);
  }
}

TEST(ForwardArgs, RefusesWrongWords) {
  struct Case {
    const char* name;
    words args;
    std::string message;
  };
  const std::string usage = "usage: tamberlode forward [ADDR:]PORT NAME:PORT";
  // Unlike connect, forward counts a flag after both positionals as more positionals: four words
  // here, so the usage error.
  const Case cases[] = {
      {"flag after the positionals counts as positional", {"222", "web:22", "--via", "p1"}, usage},
      {"none", {}, usage},
      {"one", {"222"}, usage},
      {"three", {"222", "web:22", "x"}, usage},
      {"bad target", {"222", "web"}, R"("web" is not NAME:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_forward_args(c.args)), c.message);
  }
}

TEST(ForwardArgs, TakesViaAndStopsOnAFlagBeforeTheUsageCheck) {
  // "-h" ahead of valid positionals still gives forward's usage, and "--bogus" alone gives the
  // flag stop instead of the usage error.
  EXPECT_EQ(stop_of(read_forward_args({"-h", "222", "web:22"})).usage, forward_usage);
  const auto stop = stop_of(read_forward_args({"--bogus"}));
  EXPECT_EQ(stop.what, kind::bad_flag);
  EXPECT_EQ(stop.message, "flag provided but not defined: -bogus");
}

}  // namespace
}  // namespace tamberlode::cli
