// Placeholder until browser sign-in lands.
#include "commands/commands.hpp"
namespace tamberlode {
result<void> login(const arguments& args) {
  if (args.empty()) return make_error("usage: tamberlode login HOST");
  return make_error("login is not available yet");
}
}  // namespace tamberlode
