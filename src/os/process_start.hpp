// What the program sets up before it runs a command, and its command line, on each system.
#pragma once

#include <string>
#include <vector>

namespace tamberlode {

// A reader that went away shows up as a failed write, not as a silent death by signal
// (POSIX: SIGPIPE ignored), and whatever reaches the standard streams through the C library
// passes unchanged (Windows: binary mode, where text mode would end the input at a 0x1A and
// give each line feed a carriage return).
void prepare_process() noexcept;

// The command line as UTF-8, the program's name first.
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace tamberlode
