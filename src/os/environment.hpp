// Environment variables as the program reads them, and the user's configuration folder that
// each system names through its own variables.
#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"

namespace tamberlode {

// The value as UTF-8, or nothing when the variable is unset; a variable set to the empty
// text counts as unset.
std::optional<std::string> env_value(const char* name);

// Linux and other Unix systems: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. Windows: %AppData%. Fails when the system's variables name no folder.
result<std::string> user_config_folder();

}  // namespace tamberlode
