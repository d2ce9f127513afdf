// Flag errors and help as users meet them through the built program: the message, the set's
// usage on standard error, and the exit status that the flag parser chooses.
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {
namespace {

// The same bytes as login's help in the dispatch tests; both files must change together.
const std::string login_usage =
    "Usage of login:\n"
    "  -edge-ip string\n"
    "    \tconnect to this address instead of resolving the host (TLS still checks the name)\n";

// A fixed path under /nonexistent rather than a temporary directory, so these tests need no setup
// and no fixture.
program_run run(std::vector<std::string> args, std::optional<std::string> edge_ip = std::nullopt) {
  program_options o;
  o.args = std::move(args);
  o.env["TAMBERLODE_EDGE_IP"] = edge_ip;
  o.env["TAMBERLODE_CONFIG"] = "/nonexistent/tamberlode-test/tokens.json";
  return run_program(tamberlode_binary(), o);
}

// env is optional so that "not set" (nullopt) and "set but empty" are separate cases; both yield
// help with no default.
TEST(Flags, LoginFlagErrorsAndHelp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string err;
    int status;
  };
  // Parse errors exit with 2 and help with 0; either way the message and login's help go to
  // standard error, and standard output stays empty, as the loop checks.
  const Case cases[] = {
      {"undefined flag", {"login", "p1.test", "--bogus"}, {},
       "flag provided but not defined: -bogus\n" + login_usage, 2},
      {"undefined flag before host", {"login", "-x=1", "p1.test"}, {},
       "flag provided but not defined: -x\n" + login_usage, 2},
      {"missing value", {"login", "p1.test", "--edge-ip"}, {},
       "flag needs an argument: -edge-ip\n" + login_usage, 2},
      {"bad syntax", {"login", "p1.test", "---edge-ip"}, {},
       "bad flag syntax: ---edge-ip\n" + login_usage, 2},
      {"bad flag wins over missing host", {"login", "--bogus"}, {},
       "flag provided but not defined: -bogus\n" + login_usage, 2},
      {"help", {"login", "-h"}, {}, login_usage, 0},
      {"--help", {"login", "p1.test", "--help"}, {}, login_usage, 0},
      {"default from the environment",
       {"login", "-help"},
       "10.1.2.3",
       "Usage of login:\n"
       "  -edge-ip string\n"
       "    \tconnect to this address instead of resolving the host (TLS still checks the name) "
       "(default \"10.1.2.3\")\n",
       0},
      {"empty environment is no default", {"login", "-h"}, "", login_usage, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args, c.env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.status);
  }
}

TEST(Flags, LoginWithoutHostIsAUsageError) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"login"}, {"login", "--edge-ip", "1.2.3.4"}, {"login", ""}}) {
    const auto r = run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tamberlode: usage: tamberlode login HOST\n");
    EXPECT_EQ(r.exit_status, 1);
  }
}

}  // namespace
}  // namespace tamberlode::test
