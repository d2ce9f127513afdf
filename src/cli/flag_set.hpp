// A command's named set of text flags: parsing, the remaining positional arguments and usage.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlode::cli {

// Why a command's flags stop it before it runs: a help flag, or a flag that cannot be read.
struct flag_stop {
  enum class kind { help, bad_flag };
  kind what = kind::help;
  std::string message;  // for bad_flag: "flag provided but not defined: -x" and the like
  std::string usage;    // the set's usage()

  // What standard error shows: the usage, after the message's line for a bad flag.
  std::string text() const;
};

class flag_set {
 public:
  explicit flag_set(std::string name);

  // Declares a text flag; `name` without dashes.
  void add(std::string name, std::string default_value, std::string help);

  // Parses args from the first; stops at the first positional argument. Sets flag values
  // and the remaining positional arguments. Nothing when the command may run, else why not.
  std::optional<flag_stop> parse(const std::vector<std::string>& args);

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
