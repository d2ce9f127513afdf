// Entry: reads the command word, prints usage or the version itself, or runs one command and
// turns its error into the error line and the exit status.
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "os/output.hpp"
#include "os/process_start.hpp"
#include "util/version.hpp"

namespace {

// Written as plain bytes: the "%h" and "%p" of the last line stand as they are.
constexpr std::string_view usage_text =
    "tamberlode: reach TCP services in a Tamberlode preview\n"
    "\n"
    "  tamberlode login HOST [--edge-ip IP]      sign in through the browser; HOST is the "
    "preview's address\n"
    "  tamberlode connect NAME:PORT [--via HOST] pipe stdin/stdout to the service (use as SSH "
    "ProxyCommand)\n"
    "  tamberlode forward [ADDR:]PORT NAME:PORT  listen locally and forward each connection\n"
    "  tamberlode status                         list sign-ins\n"
    "  tamberlode logout [DOMAIN|--all]          sign out\n"
    "  tamberlode version\n"
    "\n"
    "SSH:  ssh -o ProxyCommand='tamberlode connect %h:%p' user@NAME\n";
static_assert(usage_text.size() == 545);

enum exit_status : int { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

int dispatch(const std::vector<std::string>& argv) {
  using namespace tamberlode;
  if (argv.size() < 2) {
    write_stderr(usage_text);
    return exit_usage;
  }
  const std::string& word = argv[1];
  const arguments args(argv.begin() + 2, argv.end());

  result<void> outcome;
  if (word == "-h" || word == "help" || word == "--help") {
    write_stdout(usage_text);
  } else if (word == "-v" || word == "version" || word == "--version") {
    std::string line = "tamberlode ";
    line.append(program_version).push_back('\n');
    write_stdout(line);
  } else if (word == "login") {
    outcome = login(args);
  } else if (word == "connect") {
    outcome = connect_cmd(args);
  } else if (word == "forward") {
    outcome = forward(args);
  } else if (word == "status") {
    outcome = status();
  } else if (word == "logout") {
    outcome = logout(args);
  } else {
    write_stderr(usage_text);
    return exit_usage;
  }

  if (outcome.has_error()) {
    write_error_line(outcome.error().message());
    return exit_failed;
  }
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  tamberlode::prepare_process();
  return dispatch(tamberlode::command_line(argc, argv));
}
