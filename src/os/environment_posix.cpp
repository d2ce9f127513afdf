// Environment variables as the C library holds them: UTF-8 bytes on the systems the program
// runs on.
#include "os/environment.hpp"

#include <cstdlib>
#include <string_view>

namespace tamberlode {
namespace {

constexpr std::string_view home_missing = "neither $XDG_CONFIG_HOME nor $HOME are defined";

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

result<std::string> user_config_folder() {
  // A relative $XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return *xdg;
  auto home = env_value("HOME");
  if (!home) return make_error(std::string(home_missing));
  return *home + "/.config";
}

}  // namespace tamberlode
