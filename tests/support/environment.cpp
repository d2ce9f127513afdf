// Environment variables of the test process.
#include "environment.hpp"

#include <stdlib.h>

#include "os/wide_text.hpp"

namespace tamberlode::test {

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // Changes the C library's copies and the process's own, which the program reads; the
  // wide form takes every character, as the program's own values do.
  ::_wputenv_s(widen(name).c_str(), widen(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_wputenv_s(widen(name).c_str(), L"");
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace tamberlode::test
