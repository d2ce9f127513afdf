// Sets and clears environment variables of the test process itself, on every platform the
// tests run on (Windows has no setenv).
#pragma once

#include <optional>
#include <string>

namespace tamberlode::test {

// On Windows an empty value clears the variable, which the program treats alike.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// One variable set (or, given nothing, cleared) for a scope: the destructor puts back what
// was there before, so that no test leaves its environment to the next.
class scoped_env {
 public:
  scoped_env(std::string name, const std::optional<std::string>& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

  // Sets or clears the variable again; the value to put back stays the one from before.
  void set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tamberlode::test
