// Placeholder until the flag parser lands.
#include "cli/flag_set.hpp"

namespace tamberlode::cli {
flag_set::flag_set(std::string name) : name_(std::move(name)) {}
void flag_set::add(std::string name, std::string default_value, std::string help) {
  flags_.push_back({std::move(name), default_value, std::move(help), default_value});
}
flag_set::outcome flag_set::parse(const std::vector<std::string>& args) {
  positional_ = args;
  return {};
}
void flag_set::parse_or_exit(const std::vector<std::string>& args) { parse(args); }
const std::string& flag_set::value(std::string_view flag) const {
  static const std::string empty;
  for (const auto& f : flags_) if (f.name == flag) return f.value;
  return empty;
}
std::string flag_set::usage() const { return {}; }
flag_set::flag* flag_set::find(std::string_view) { return nullptr; }
}  // namespace tamberlode::cli
