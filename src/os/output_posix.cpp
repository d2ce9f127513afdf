// Writes to the standard streams: descriptors 1 and 2.
#include "os/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace tamberlode {
namespace {

void write_fd(int fd, std::string_view text) noexcept {
  // One write in the ordinary case; the loop only finishes a write the system cut short.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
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

}  // namespace tamberlode
