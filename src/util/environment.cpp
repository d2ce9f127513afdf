// Environment variables as UTF-8. On Windows the C library's narrow copy of the environment
// is in the ANSI code page, which cannot hold every path a user may have; the process's own
// wide environment can.
#include "util/environment.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "util/wide_text.hpp"
#endif

namespace tamberlode {

std::optional<std::string> env_value(const char* name) {
#ifdef _WIN32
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
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace tamberlode
