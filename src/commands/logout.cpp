// Placeholder until this command lands.
#include "commands/commands.hpp"
namespace tamberlode {
result<void> logout(const arguments&) { return make_error("logout is not available yet"); }
}  // namespace tamberlode
