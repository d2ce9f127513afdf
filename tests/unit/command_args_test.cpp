// Each command's reading of its words: flags before or after the positional argument, the
// usage errors, and the process exits of a bad flag or a help request.
#include "cli/command_args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.hpp"

namespace tamberlode::cli {
namespace {

using words = std::vector<std::string>;

const char* const connect_usage =
    "Usage of connect:\n"
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";
const char* const forward_usage =
    "Usage of forward:\n"
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";

// Sets or clears TAMBERLODE_EDGE_IP for one test and puts the old value back afterwards.
class EdgeIpEnv {
 public:
  explicit EdgeIpEnv(const char* value) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      test::set_env(name, value);
    } else {
      test::unset_env(name);
    }
  }
  ~EdgeIpEnv() {
    if (old_) {
      test::set_env(name, old_->c_str());
    } else {
      test::unset_env(name);
    }
  }
  EdgeIpEnv(const EdgeIpEnv&) = delete;
  EdgeIpEnv& operator=(const EdgeIpEnv&) = delete;

 private:
  static constexpr const char* name = "TAMBERLODE_EDGE_IP";
  std::optional<std::string> old_;
};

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
    const char* env;
    words args;
    std::string host;
    std::string edge_ip;
  };
  const Case cases[] = {
      {"host only", nullptr, {"https://P1.Test/"}, "p1.test", ""},
      {"flag after host", nullptr, {"p1.test", "--edge-ip", "10.0.0.2"}, "p1.test", "10.0.0.2"},
      {"flag before host", nullptr, {"--edge-ip", "10.0.0.2", "p1.test"}, "p1.test", "10.0.0.2"},
      {"default from the environment", "10.0.0.1", {"p1.test"}, "p1.test", "10.0.0.1"},
      {"given flag wins", "10.0.0.1", {"p1.test", "--edge-ip=10.0.0.2"}, "p1.test", "10.0.0.2"},
      {"empty environment is unset", "", {"p1.test"}, "p1.test", ""},
      {"words after the first positional are ignored",
       nullptr,
       {"p1.test", "extra", "--edge-ip", "10.0.0.2"},
       "p1.test",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeIpEnv env(c.env);
    const auto got = read_login_args(c.args);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->preview_address, c.host);
    EXPECT_EQ(got->edge_ip, c.edge_ip);
  }
}

TEST(LoginArgs, MissingHostIsAUsageError) {
  EdgeIpEnv env(nullptr);
  for (const words& args : {words{}, words{"--edge-ip", "10.0.0.2"}, words{"--", "p1.test"}}) {
    const auto got = read_login_args(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "usage: tamberlode login HOST");
  }
}

TEST(LoginArgsDeathTest, UsageShowsTheEnvironmentDefault) {
  const std::string head =
      "Usage of login:\n"
      "  -edge-ip string\n"
      "    \tconnect to this address instead of resolving the host (TLS still checks the name)";
  {
    EdgeIpEnv env("10.0.0.1");
    EXPECT_EXIT(read_login_args({"p1.test", "-h"}), testing::ExitedWithCode(0),
                testing::Eq(head + " (default \"10.0.0.1\")\n"));
  }
  {
    EdgeIpEnv env("");
    EXPECT_EXIT(read_login_args({"p1.test", "--help"}), testing::ExitedWithCode(0),
                testing::Eq(head + "\n"));
  }
  {
    // The flag is checked before the missing HOST.
    EdgeIpEnv env(nullptr);
    EXPECT_EXIT(read_login_args({"--bogus"}), testing::ExitedWithCode(2),
                testing::Eq("flag provided but not defined: -bogus\n" + head + "\n"));
  }
}

TEST(ConnectArgs, ReadsTargetAndVia) {
  struct Case {
    const char* name;
    words args;
    std::string target;
    std::string via;
  };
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
    ASSERT_TRUE(got.has_value()) << got.error().message();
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
  const Case cases[] = {
      {"single-dash flag takes no next word", {"-via", "p1", "web:22"}, R"("p1" is not NAME:PORT)"},
      {"double dash owns the target", {"--", "web:22"}, R"("" is not NAME:PORT)"},
      {"no argument", {}, R"("" is not NAME:PORT)"},
      {"bad target", {"web"}, R"("web" is not NAME:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_connect_args(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ConnectArgsDeathTest, BadFlagsAndHelpEndTheProcess) {
  EXPECT_EXIT(read_connect_args({"--bogus", "x", "web:22"}), testing::ExitedWithCode(2),
              testing::Eq(std::string("flag provided but not defined: -bogus\n") + connect_usage));
  EXPECT_EXIT(read_connect_args({"web:22", "--via"}), testing::ExitedWithCode(2),
              testing::Eq(std::string("flag needs an argument: -via\n") + connect_usage));
  // The flag is judged before the target, which is bad as well here.
  EXPECT_EXIT(read_connect_args({"web", "--bogus"}), testing::ExitedWithCode(2),
              testing::Eq(std::string("flag provided but not defined: -bogus\n") + connect_usage));
  for (const char* help : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(help);
    EXPECT_EXIT(read_connect_args({help}), testing::ExitedWithCode(0), testing::Eq(connect_usage));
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
    ASSERT_TRUE(got.has_value()) << got.error().message();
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
  const Case cases[] = {
      {"flag after the positionals counts as positional", {"222", "web:22", "--via", "p1"}, usage},
      {"none", {}, usage},
      {"one", {"222"}, usage},
      {"three", {"222", "web:22", "x"}, usage},
      {"bad target", {"222", "web"}, R"("web" is not NAME:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_forward_args(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ForwardArgsDeathTest, BadFlagEndsTheProcessBeforeTheUsageCheck) {
  EXPECT_EXIT(read_forward_args({"--bogus"}), testing::ExitedWithCode(2),
              testing::Eq(std::string("flag provided but not defined: -bogus\n") + forward_usage));
  EXPECT_EXIT(read_forward_args({"-h", "222", "web:22"}), testing::ExitedWithCode(0),
              testing::Eq(forward_usage));
}

}  // namespace
}  // namespace tamberlode::cli
