// Sets and clears environment variables of the test process itself, on every platform the
// tests run on (Windows has no setenv).
#pragma once

#include <string>

namespace tamberlode::test {

// On Windows an empty value clears the variable, which the program treats alike.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace tamberlode::test
