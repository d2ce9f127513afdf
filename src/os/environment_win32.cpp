// Environment variables as UTF-8. The C library's narrow copy of the environment is in the
// ANSI code page, which cannot hold every path a user may have; the process's own wide
// environment can.
#include "os/environment.hpp"

#include <string_view>

#include <windows.h>

#include "os/wide_text.hpp"

namespace tamberlode {
namespace {

constexpr std::string_view appdata_missing = "%AppData% is not defined";

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;  // unset, or set to the empty text
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

result<std::string> user_config_folder() {
  auto appdata = env_value("AppData");
  if (!appdata) return make_error(std::string(appdata_missing));
  return *appdata;
}

}  // namespace tamberlode
