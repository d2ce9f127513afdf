// The program's error line, on whichever system's standard error.
#include "os/output.hpp"

#include <string>

#include "util/quote.hpp"

namespace tamberlode {

void write_error_line(std::string_view message) noexcept {
  try {
    // A message may carry what an edge or the sign-in file said (a refusal's body, a stored
    // address): it reaches the terminal only with its controls made visible.
    std::string line = "tamberlode: ";
    line.append(visible(message)).push_back('\n');
    write_stderr(line);
  } catch (...) {
    // Out of memory while forming the line: nothing sensible is left to print.
  }
}

}  // namespace tamberlode
