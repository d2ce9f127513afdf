// Writes to the standard streams.
#include "util/output.hpp"

#include "util/quote.hpp"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "util/wide_text.hpp"
#else
#include <unistd.h>
#endif

namespace tamberlode {
namespace {

#ifdef _WIN32

void write_handle(DWORD which, std::string_view text) noexcept {
  const HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 text as it is; UTF-8 bytes it would read in its own code page.
    try {
      std::wstring wide = widen(text);
      std::wstring_view left = wide;
      while (!left.empty()) {
        DWORD n = 0;
        if (!::WriteConsoleW(h, left.data(), static_cast<DWORD>(left.size()), &n, nullptr) ||
            n == 0) {
          return;
        }
        left.remove_prefix(n);
      }
    } catch (...) {
      // Out of memory while converting: nothing sensible is left to print.
    }
    return;
  }
  // One write in the ordinary case; the loop only finishes a write the system cut short.
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) {
      return;
    }
    text.remove_prefix(n);
  }
}

#else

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

#endif

}  // namespace

#ifdef _WIN32
void write_stdout(std::string_view text) noexcept { write_handle(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) noexcept { write_handle(STD_ERROR_HANDLE, text); }
#else
void write_stdout(std::string_view text) noexcept { write_fd(1, text); }
void write_stderr(std::string_view text) noexcept { write_fd(2, text); }
#endif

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
