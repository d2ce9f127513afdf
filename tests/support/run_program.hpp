// Runs a program as its users meet it: given arguments, environment and standard input,
// captures standard output and error as bytes and the exit status, within a time limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamberlode::test {

struct program_run {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when killed by a signal or by the time limit
  int signal = 0;        // the signal that ended it, if any
  bool timed_out = false;
};

struct program_options {
  std::vector<std::string> args;                         // after the program path
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  bool clean_env = false;  // start from an empty environment (plus PATH) instead of ours
  std::optional<std::string> stdin_data;  // nullopt: standard input is /dev/null
  std::string stdin_file;                 // when set: standard input is this file
  std::string cwd;
  std::chrono::milliseconds timeout{30000};
  // Signal sent once this much time has passed (for Ctrl-C tests); 0 = never.
  std::chrono::milliseconds signal_after{0};
  int signal_to_send = 0;
  // Called with the output so far; when it returns true, signal_to_send is sent at once.
  bool (*signal_when)(const std::string& out, const std::string& err) = nullptr;
};

program_run run_program(const std::string& path, const program_options& options);

// The built tamberlode binary, or the one $TAMBERLODE_BINARY names.
std::string tamberlode_binary();

}  // namespace tamberlode::test
