// Runs a program in the background while a test talks to it (a listener, a tunnel): its
// output is collected as it comes, the test can wait for a text to appear, send signals, and
// finally wait for the exit, always within a time limit.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"

namespace tamberlode::test {

struct background_options {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  // Standard input: this descriptor when >= 0 (shared with the test, as a shell shares its
  // terminal), else a pipe the test writes with write_stdin() and closes with close_stdin().
  int stdin_fd = -1;
  // Standard output: this descriptor when >= 0 (shared with the test), else a pipe whose
  // bytes out() collects.
  int stdout_fd = -1;
};

class background_program {
 public:
  background_program(const std::string& path, const background_options& options);
  ~background_program();  // kills the program if it still runs
  background_program(const background_program&) = delete;
  background_program& operator=(const background_program&) = delete;

  // Waits until standard error holds text; false when the limit passed or the program ended first.
  bool wait_for_stderr(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string err() const;
  std::string out() const;

  void write_stdin(const std::string& data);
  void close_stdin();
  void send_signal(int signal);
  // Waits for the exit; kills the program when the limit passes (timed_out is then set).
  program_run wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool running() const;
  pid_t pid() const noexcept { return pid_; }

 private:
  void collect();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int out_ = -1;
  int err_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_text_;
  std::string err_text_;
  bool streams_closed_ = false;
  // Set when the program has ended and the streams are still open after the time limit: a
  // process it started (a server's session, a Wine service) may hold them open for longer.
  bool stop_reading_ = false;
  std::optional<program_run> result_;
  std::thread reader_;
};

}  // namespace tamberlode::test
