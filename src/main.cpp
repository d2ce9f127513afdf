// Entry: looks the command word up in the table of commands, runs the one it names, and turns
// how that ended into output and the exit status.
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

using tamberlode::arguments;
using tamberlode::command_result;

command_result show_usage(const arguments& /*args*/) {
  tamberlode::write_stdout(usage_text);
  return {};
}

command_result show_version(const arguments& /*args*/) {
  std::string line = "tamberlode ";
  line.append(tamberlode::program_version).push_back('\n');
  tamberlode::write_stdout(line);
  return {};
}

// Each command word and what it runs, matched exactly. Help and version stand here as
// commands that print to standard output, whatever words follow them.
struct command {
  std::string_view word;
  command_result (*run)(const arguments& args);
};
constexpr command commands[] = {
    {"-h", show_usage},
    {"help", show_usage},
    {"--help", show_usage},
    {"-v", show_version},
    {"version", show_version},
    {"--version", show_version},
    {"login", tamberlode::login},
    {"connect", tamberlode::connect_cmd},
    {"forward", tamberlode::forward},
    {"status", tamberlode::status},
    {"logout", tamberlode::logout},
};

// How a command's end shows: a flag stop's text on standard error (status 0 for help, 2 for
// a bad flag), an error as the one error line (status 1).
int shown(const command_result& end) {
  if (const auto* stop = end.flag_stop()) {
    tamberlode::write_stderr(stop->text());
    return stop->what == tamberlode::cli::flag_stop::kind::help ? exit_ok : exit_usage;
  }
  if (const auto* failure = end.failure()) {
    tamberlode::write_error_line(failure->message());
    return exit_failed;
  }
  return exit_ok;
}

int dispatch(const std::vector<std::string>& argv) {
  if (argv.size() >= 2) {
    for (const command& c : commands) {
      if (argv[1] == c.word) return shown(c.run(arguments(argv.begin() + 2, argv.end())));
    }
  }
  // No word, or one that is no command.
  tamberlode::write_stderr(usage_text);
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  tamberlode::prepare_process();
  return dispatch(tamberlode::command_line(argc, argv));
}
