// Writes to the standard streams: the console's own UTF-16 calls when a stream is a console,
// the bytes unchanged otherwise (a pipe, a file).
#include "os/output.hpp"

#include <string>

#include <windows.h>

#include "os/wide_text.hpp"

namespace tamberlode {
namespace {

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

}  // namespace

void write_stdout(std::string_view text) noexcept { write_handle(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) noexcept { write_handle(STD_ERROR_HANDLE, text); }

}  // namespace tamberlode
