// Process start on Linux and other POSIX systems.
#include "os/process_start.hpp"

#include <csignal>

namespace tamberlode {

void prepare_process() noexcept {
  // A reader that went away must show up as a failed write (and, for a tunnel, as the
  // command's error), not as a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tamberlode
