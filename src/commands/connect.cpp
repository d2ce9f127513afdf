// Placeholder until this command lands.
#include "commands/commands.hpp"
namespace tamberlode {
result<void> connect_cmd(const arguments&) { return make_error("connect is not available yet"); }
}  // namespace tamberlode
