// Environment variables as the program reads them.
#pragma once

#include <optional>
#include <string>

namespace tamberlode {

// The value as UTF-8, or nothing when the variable is unset; a variable set to the empty
// text counts as unset.
std::optional<std::string> env_value(const char* name);

}  // namespace tamberlode
