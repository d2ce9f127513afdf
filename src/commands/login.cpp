// Placeholder until browser sign-in lands: reads its arguments as the real command will.
#include "cli/command_args.hpp"
#include "commands/commands.hpp"
namespace tamberlode {
result<void> login(const arguments& args) {
  auto parsed = cli::read_login_args(args);
  if (!parsed) return parsed.error();
  return make_error("login is not available yet");
}
}  // namespace tamberlode
