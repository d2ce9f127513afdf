// Writes to the standard streams.
#include "util/output.hpp"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tamberlode {
namespace {

void write_fd(int fd, std::string_view text) noexcept {
  // One write in the ordinary case; the loop only finishes a write the system cut short.
  while (!text.empty()) {
#ifdef _WIN32
    const int n = ::_write(fd, text.data(), static_cast<unsigned>(text.size()));
#else
    const ssize_t n = ::write(fd, text.data(), text.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write_stdout(std::string_view text) noexcept { write_fd(1, text); }
void write_stderr(std::string_view text) noexcept { write_fd(2, text); }

void write_error_line(std::string_view message) noexcept {
  try {
    std::string line = "tamberlode: ";
    line.append(message).push_back('\n');
    write_stderr(line);
  } catch (...) {
    // Out of memory while forming the line: nothing sensible is left to print.
  }
}

}  // namespace tamberlode
