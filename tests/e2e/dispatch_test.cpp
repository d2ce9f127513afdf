// The command word: usage, version, unknown words and the error line, as bytes and statuses.
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace tamberlode::test {
namespace {

program_run run(std::vector<std::string> args) {
  program_options o;
  o.args = std::move(args);
  return run_program(tamberlode_binary(), o);
}

TEST(Dispatch, VersionLine) {
  auto r = run({"version"});
  EXPECT_EQ(r.out, "tamberlode 0.1.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace tamberlode::test
