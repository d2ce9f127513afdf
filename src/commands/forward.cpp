// Placeholder until this command lands.
#include "commands/commands.hpp"
namespace tamberlode {
result<void> forward(const arguments&) { return make_error("forward is not available yet"); }
}  // namespace tamberlode
