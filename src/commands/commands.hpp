// The five working commands. Each takes the words after its command word and returns how it
// ended for the dispatcher to show; a command never prints the error it returns.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command_args.hpp"
#include "util/error.hpp"

namespace tamberlode {

using arguments = std::vector<std::string>;

// How a command ended: done, stopped by its flags before it ran (help, or a bad flag), or
// failed with an error.
class command_result {
 public:
  command_result() = default;
  command_result(result<void> done) {
    if (!done) end_ = std::move(done).error();
  }
  command_result(error failure) : end_(std::move(failure)) {}
  command_result(cli::refusal refused) {
    std::visit([this](auto& why) { end_ = std::move(why); }, refused);
  }

  const cli::flag_stop* flag_stop() const noexcept { return std::get_if<cli::flag_stop>(&end_); }
  const error* failure() const noexcept { return std::get_if<error>(&end_); }

 private:
  std::variant<std::monostate, cli::flag_stop, error> end_;
};

command_result login(const arguments& args);        // sign in through the browser
command_result connect_cmd(const arguments& args);  // standard input and output to one service
command_result forward(const arguments& args);      // a local port, one tunnel per connection
command_result status(const arguments& args);       // list sign-ins; takes no words
command_result logout(const arguments& args);       // revoke sign-ins and forget them

}  // namespace tamberlode
