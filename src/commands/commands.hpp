// The five working commands. Each takes the words after its command word and returns an
// error for the dispatcher to print, or none; a command never prints the error it returns.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tamberlode {

using arguments = std::vector<std::string>;

result<void> login(const arguments& args);        // sign in through the browser
result<void> connect_cmd(const arguments& args);  // standard input and output to one service
result<void> forward(const arguments& args);      // a local port, one tunnel per connection
result<void> status();                            // list sign-ins
result<void> logout(const arguments& args);       // revoke sign-ins and forget them

}  // namespace tamberlode
