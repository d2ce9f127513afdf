// Placeholder until command argument reading lands.
#include "cli/command_args.hpp"

#include "cli/first_arg.hpp"
#include "cli/target.hpp"

namespace tamberlode::cli {
result<login_args> read_login_args(const std::vector<std::string>& args) {
  auto [host, rest] = first_arg(args);
  if (host.empty()) return make_error("usage: tamberlode login HOST");
  return login_args{normalize_host(host), ""};
}
std::string normalize_host(std::string_view host) { return std::string(host); }
result<connect_args> read_connect_args(const std::vector<std::string>& args) {
  auto [text, rest] = first_arg(args);
  auto target = parse_target(text);
  if (!target) return target.error();
  return connect_args{*target, ""};
}
result<forward_args> read_forward_args(const std::vector<std::string>& args) {
  if (args.size() != 2) return make_error("usage: tamberlode forward [ADDR:]PORT NAME:PORT");
  auto target = parse_target(args[1]);
  if (!target) return target.error();
  std::string listen = args[0];
  if (listen.find(':') == std::string::npos) listen = "127.0.0.1:" + listen;
  return forward_args{listen, *target, ""};
}
}  // namespace tamberlode::cli
