// Placeholder until target parsing lands.
#include "cli/target.hpp"
namespace tamberlode::cli {
result<std::string> parse_target(std::string_view text) { return std::string(text); }
std::string_view target_name(std::string_view target) noexcept {
  return target.substr(0, target.find(':'));
}
}  // namespace tamberlode::cli
