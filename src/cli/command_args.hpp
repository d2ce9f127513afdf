// Each command's reading of its words: flag set, positional arguments and their checks.
// What stops a command before it runs is returned, for the dispatcher to show.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/flag_set.hpp"
#include "util/error.hpp"

namespace tamberlode::cli {

// Why a command does not run: its flags stopped it (help, or a bad flag), or its words are
// wrong, an error like any failure ("usage: ...", a bad target).
using refusal = std::variant<flag_stop, error>;

// A command's arguments as read from its words, or why it does not run.
template <class T>
using args_result = boost::system::result<T, refusal>;

struct login_args {
  std::string preview_address;  // HOST, normalised (see normalize_host)
  std::string edge_ip;          // --edge-ip, defaulting to $TAMBERLODE_EDGE_IP
};
// Fails with "usage: tamberlode login HOST" when there is no HOST.
args_result<login_args> read_login_args(const std::vector<std::string>& args);

// Drops one leading "https://", then one leading "http://", lower-cases, drops one final "/".
std::string normalize_host(std::string_view host);

struct connect_args {
  std::string target;  // normalised NAME:PORT
  std::string via;
};
// Fails with the target's error.
args_result<connect_args> read_connect_args(const std::vector<std::string>& args);

struct forward_args {
  std::string listen_address;  // "127.0.0.1:PORT" for a bare port, else as given
  std::string target;          // normalised NAME:PORT
  std::string via;
};
// Fails with "usage: tamberlode forward [ADDR:]PORT NAME:PORT" or the target's error.
args_result<forward_args> read_forward_args(const std::vector<std::string>& args);

}  // namespace tamberlode::cli
