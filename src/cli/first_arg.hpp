// Finds a command's first positional argument wherever it stands among the flags.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tamberlode::cli {

// Returns the first positional argument and the other arguments in their order. A
// non-empty word starting with '-' is a flag; a word right after a "--name" flag without
// '=' is taken as that flag's value. Without a positional argument: "" and args unchanged.
std::pair<std::string, std::vector<std::string>> first_arg(const std::vector<std::string>& args);

}  // namespace tamberlode::cli
