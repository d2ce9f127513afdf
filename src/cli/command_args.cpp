// Each command's reading of its words: flag set, positional arguments and their checks.
// Flags are always parsed before a positional argument is judged, so a bad flag stops the
// command with the flag message even when the positional argument is wrong as well.
#include "cli/command_args.hpp"

#include "cli/first_arg.hpp"
#include "cli/target.hpp"
#include "os/environment.hpp"
#include "util/unicode.hpp"

namespace tamberlode::cli {
namespace {

constexpr const char* login_usage = "usage: tamberlode login HOST";
constexpr const char* forward_usage = "usage: tamberlode forward [ADDR:]PORT NAME:PORT";
constexpr const char* edge_ip_help =
    "connect to this address instead of resolving the host (TLS still checks the name)";
constexpr const char* via_help = "the preview address to go through, when several sign-ins exist";
constexpr const char* default_listen_host = "127.0.0.1:";

std::string env_or_empty(const char* name) { return env_value(name).value_or(std::string()); }

}  // namespace

args_result<login_args> read_login_args(const std::vector<std::string>& args) {
  flag_set flags("login");
  // Read when the set is built, so the usage shows the address that would be used.
  flags.add("edge-ip", env_or_empty("TAMBERLODE_EDGE_IP"), edge_ip_help);
  auto [host, rest] = first_arg(args);
  if (auto stop = flags.parse(rest)) return std::move(*stop);
  if (host.empty()) return make_error(login_usage);
  return login_args{normalize_host(host), flags.value("edge-ip")};
}

std::string normalize_host(std::string_view host) {
  // Users paste the address from the browser; the scheme prefixes are matched as typed,
  // before lower-casing, and both may be there one after the other.
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.starts_with("http://")) host.remove_prefix(7);
  std::string address = unicode::to_lower(host);
  if (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

args_result<connect_args> read_connect_args(const std::vector<std::string>& args) {
  flag_set flags("connect");
  flags.add("via", "", via_help);
  auto [text, rest] = first_arg(args);
  if (auto stop = flags.parse(rest)) return std::move(*stop);
  auto target = parse_target(text);
  if (!target) return target.error();
  return connect_args{std::move(*target), flags.value("via")};
}

args_result<forward_args> read_forward_args(const std::vector<std::string>& args) {
  flag_set flags("forward");
  flags.add("via", "", via_help);
  // No first_arg here: every flag has to stand before the two positional arguments.
  if (auto stop = flags.parse(args)) return std::move(*stop);
  const auto& words = flags.positional();
  if (words.size() != 2) return make_error(forward_usage);
  std::string listen = words[0];
  // A bare port listens on the loopback address only, never on every interface.
  if (listen.find(':') == std::string::npos) listen = default_listen_host + listen;
  auto target = parse_target(words[1]);
  if (!target) return target.error();
  return forward_args{std::move(listen), std::move(*target), flags.value("via")};
}

}  // namespace tamberlode::cli
