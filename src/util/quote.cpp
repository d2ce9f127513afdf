// Placeholder until quoting lands.
#include "util/quote.hpp"
namespace tamberlode {
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
}  // namespace tamberlode
