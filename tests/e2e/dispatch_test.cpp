// The command line as users type it: usage, version, unknown words, the commands' flag errors
// and help, and the error line, checked as exact bytes on both streams and the exit status.
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {
namespace {

// The whole usage text. Per the cases below, it goes to standard output with status 0 when help is
// asked for, and to standard error with status 2 when the word is missing or unknown.
const std::string usage_text =
    "tamberlode: reach TCP services in a Tamberlode preview\n"
    "\n"
    "  tamberlode login HOST [--edge-ip IP]      sign in through the browser; HOST is the "
    "preview's address\n"
    "  tamberlode connect NAME:PORT [--via HOST] pipe stdin/stdout to the service (use as SSH "
    "ProxyCommand)\n"
    "  tamberlode forward [ADDR:]PORT NAME:PORT  listen locally and forward each connection\n"
    "  tamberlode status                         list sign-ins\n"
    "  tamberlode logout [DOMAIN|--all]          sign out\n"
    "  tamberlode version\n"
    "\n"
    "SSH:  ssh -o ProxyCommand='tamberlode connect %h:%p' user@NAME\n";

// The flag parser's help for login. It ends flag errors (status 2) and answers -h, -help or --help
// (status 0), always on standard error.
const std::string login_usage =
    "Usage of login:\n"
    "  -edge-ip string\n"
    "    \tconnect to this address instead of resolving the host (TLS still checks the name)\n";

const std::string via_usage =
    "  -via string\n"
    "    \tthe preview address to go through, when several sign-ins exist\n";
// connect and forward share the -via text and differ only in the heading line.
const std::string connect_usage = "Usage of connect:\n" + via_usage;
const std::string forward_usage = "Usage of forward:\n" + via_usage;

class Dispatch : public ::testing::Test {
 protected:
  // The environment map holds optionals, so a case can pass nullopt or an empty string for
  // TAMBERLODE_EDGE_IP; the cases test both and expect the same help without a default.
  program_run run(std::vector<std::string> args,
                  std::optional<std::string> edge_ip = std::nullopt) {
    program_options o;
    o.args = std::move(args);
    o.env["TAMBERLODE_EDGE_IP"] = std::move(edge_ip);
    // A store that does not exist: commands that read it see no sign-in.
    o.env["TAMBERLODE_CONFIG"] = dir_.file("none/tokens.json");
    return run_program(tamberlode_binary(), o);
  }
  // Google Test builds a fresh fixture for each test, so each test gets its own directory; the
  // cases within one test share it.
  temp_dir dir_;
};

// Pins the byte length of usage_text, so an edit to the text that is not matched here fails at
// once.
TEST_F(Dispatch, UsageTextIsExact) { EXPECT_EQ(usage_text.size(), 545u); }

TEST_F(Dispatch, WordsAndTheirOutput) {
  // out and err are the exact bytes expected on each stream. edge_ip defaults to nullopt, so most
  // cases leave the variable out.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::optional<std::string> edge_ip = std::nullopt;
  };
  const std::string version = "tamberlode 0.1.0\n";
  const std::string login_host_usage = "tamberlode: usage: tamberlode login HOST\n";
  // Only exact words are commands: a different case, a prefix, a trailing blank or a single-dash
  // form of help or version all fall to usage with status 2. Help and version win over any words
  // after them. For login, flag errors (status 2) are reported before a missing host (status 1),
  // and status accepts extra words.
  const Case cases[] = {
      {"no word", {}, "", usage_text, 2},
      {"help", {"help"}, usage_text, "", 0},
      {"-h", {"-h"}, usage_text, "", 0},
      {"--help with more words", {"--help", "login", "--bogus"}, usage_text, "", 0},
      {"version", {"version"}, version, "", 0},
      {"-v", {"-v"}, version, "", 0},
      {"--version with more words", {"--version", "x", "y"}, version, "", 0},
      {"-help", {"-help"}, "", usage_text, 2},
      {"--h", {"--h"}, "", usage_text, 2},
      {"-version", {"-version"}, "", usage_text, 2},
      {"--v", {"--v"}, "", usage_text, 2},
      {"-V", {"-V"}, "", usage_text, 2},
      {"Help", {"Help"}, "", usage_text, 2},
      {"VERSION", {"VERSION"}, "", usage_text, 2},
      {"empty word", {""}, "", usage_text, 2},
      {"word with a blank", {"status "}, "", usage_text, 2},
      {"prefix of a command", {"stat"}, "", usage_text, 2},
      {"login without host", {"login"}, "", login_host_usage, 1},
      {"login with a flag but no host", {"login", "--edge-ip", "1.2.3.4"}, "", login_host_usage, 1},
      {"login with an empty host", {"login", ""}, "", login_host_usage, 1},
      {"login: undefined flag",
       {"login", "p1.test", "--bogus"},
       "",
       "flag provided but not defined: -bogus\n" + login_usage,
       2},
      {"login: undefined flag before host",
       {"login", "-x=1", "p1.test"},
       "",
       "flag provided but not defined: -x\n" + login_usage,
       2},
      {"login: missing value",
       {"login", "p1.test", "--edge-ip"},
       "",
       "flag needs an argument: -edge-ip\n" + login_usage,
       2},
      {"login: bad syntax",
       {"login", "p1.test", "---edge-ip"},
       "",
       "bad flag syntax: ---edge-ip\n" + login_usage,
       2},
      {"login: bad flag wins over missing host",
       {"login", "--bogus"},
       "",
       "flag provided but not defined: -bogus\n" + login_usage,
       2},
      {"login: flag help", {"login", "-h"}, "", login_usage, 0},
      {"login: flag --help", {"login", "p1.test", "--help"}, "", login_usage, 0},
      {"login: flag help shows the default from the environment",
       {"login", "-help"},
       "",
       "Usage of login:\n"
       "  -edge-ip string\n"
       "    \tconnect to this address instead of resolving the host (TLS still checks the name) "
       "(default \"10.1.2.3\")\n",
       0,
       "10.1.2.3"},
      {"connect: flag help", {"connect", "web:22", "-h"}, "", connect_usage, 0},
      {"forward: undefined flag",
       {"forward", "--bogus", "2222", "web:22"},
       "",
       "flag provided but not defined: -bogus\n" + forward_usage,
       2},
      {"login: empty environment is no default", {"login", "-h"}, "", login_usage, 0, ""},
      {"status", {"status"}, "Not signed in.\n", "", 0},
      {"status ignores words", {"status", "--bogus", "x"}, "Not signed in.\n", "", 0},
  };
  // SCOPED_TRACE puts the case name into any failure message, and each case starts its own
  // process.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args, c.edge_ip);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.status);
  }
}

// A store whose top level is a JSON array makes status fail. The checks below pin the shape of the
// error line, not its wording.
TEST_F(Dispatch, FailedCommandPrintsOneErrorLine) {
  dir_.write("bad/tokens.json", "[1]");
  program_options o;
  o.args = {"status"};
  o.env["TAMBERLODE_CONFIG"] = dir_.file("bad/tokens.json");
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.out, "");
  // 12 bytes of prefix plus at least the closing newline, so the substr and back calls below stay
  // in range.
  ASSERT_GE(r.err.size(), 13u);
  EXPECT_EQ(r.err.substr(0, 12), "tamberlode: ");
  EXPECT_EQ(r.err.back(), '\n');
  // The first newline is the last byte, so the message is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
}  // namespace tamberlode::test
