// Environment variables of the test process.
#include "environment.hpp"

#include <stdlib.h>

#include "os/wide_text.hpp"

namespace tamberlode::test {
namespace {

// The variable as it is, an empty value included (unlike the program's env_value).
std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  if (const wchar_t* value = ::_wgetenv(widen(name).c_str())) return narrow(value);
#else
  if (const char* value = ::getenv(name.c_str())) return std::string(value);
#endif
  return std::nullopt;
}

}  // namespace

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

scoped_env::scoped_env(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get_env(name_)) {
  set(value);
}

scoped_env::~scoped_env() { set(old_); }

void scoped_env::set(const std::optional<std::string>& value) {
  if (value) {
    set_env(name_, *value);
  } else {
    unset_env(name_);
  }
}

}  // namespace tamberlode::test
