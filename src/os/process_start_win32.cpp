// Process start on Windows.
#include "os/process_start.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "os/wide_text.hpp"

namespace tamberlode {

void prepare_process() noexcept {
  // Whatever reaches the standard streams through the C library passes unchanged: in its
  // default text mode a 0x1A would end the input and each line feed gain a carriage return.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> command_line(int argc, char** argv) {
  // main's words come in the ANSI code page, which loses every character outside it; the
  // wide command line holds them all.
  int count = 0;
  if (LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    std::vector<std::string> line;
    for (int i = 0; i < count; ++i) line.push_back(narrow(words[i]));
    ::LocalFree(words);
    return line;
  }
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tamberlode
