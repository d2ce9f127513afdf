// Placeholder until firstArg lands.
#include "cli/first_arg.hpp"
namespace tamberlode::cli {
std::pair<std::string, std::vector<std::string>> first_arg(const std::vector<std::string>& args) {
  if (args.empty()) return {"", args};
  return {args.front(), std::vector<std::string>(args.begin() + 1, args.end())};
}
}  // namespace tamberlode::cli
