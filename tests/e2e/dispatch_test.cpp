// The command word as users type it: usage, version, unknown words and the error line, checked
// as exact bytes on both streams and the exit status.
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {
namespace {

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

class Dispatch : public ::testing::Test {
 protected:
  program_run run(std::vector<std::string> args) {
    program_options o;
    o.args = std::move(args);
    // A store that does not exist: commands that read it see no sign-in.
    o.env["TAMBERLODE_CONFIG"] = dir_.file("none/tokens.json");
    return run_program(tamberlode_binary(), o);
  }
  temp_dir dir_;
};

TEST_F(Dispatch, UsageTextIsExact) { EXPECT_EQ(usage_text.size(), 545u); }

TEST_F(Dispatch, WordsAndTheirOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const std::string version = "tamberlode 0.1.0\n";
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
      {"login without host", {"login"}, "", "tamberlode: usage: tamberlode login HOST\n", 1},
      {"status", {"status"}, "Not signed in.\n", "", 0},
      {"status ignores words", {"status", "--bogus", "x"}, "Not signed in.\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.status);
  }
}

TEST_F(Dispatch, FailedCommandPrintsOneErrorLine) {
  dir_.write("bad/tokens.json", "[1]");
  program_options o;
  o.args = {"status"};
  o.env["TAMBERLODE_CONFIG"] = dir_.file("bad/tokens.json");
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.out, "");
  ASSERT_GE(r.err.size(), 13u);
  EXPECT_EQ(r.err.substr(0, 12), "tamberlode: ");
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
}  // namespace tamberlode::test
