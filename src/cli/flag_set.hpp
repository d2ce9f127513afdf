// A command's named set of text flags: parsing, the remaining positional arguments and usage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamberlode::cli {

class flag_set {
 public:
  explicit flag_set(std::string name);

  // Declares a text flag; `name` without dashes.
  void add(std::string name, std::string default_value, std::string help);

  struct outcome {
    enum class kind { ok, help, bad_flag };
    kind what = kind::ok;
    std::string message;  // for bad_flag: "flag provided but not defined: -x" and the like
  };

  // Parses args from the first; stops at the first positional argument. Sets flag values
  // and the remaining positional arguments.
  outcome parse(const std::vector<std::string>& args);

  // As parse(), but a bad flag writes its message and the usage to standard error and ends
  // the process with status 2; a help flag writes the usage and ends it with status 0.
  void parse_or_exit(const std::vector<std::string>& args);

  const std::string& value(std::string_view flag) const;
  const std::vector<std::string>& positional() const noexcept { return positional_; }

  // "Usage of <name>:\n" and a block per flag, in order of name.
  std::string usage() const;

 private:
  struct flag {
    std::string name;
    std::string default_value;
    std::string help;
    std::string value;
  };
  flag* find(std::string_view name);

  std::string name_;
  std::vector<flag> flags_;
  std::vector<std::string> positional_;
};

}  // namespace tamberlode::cli
