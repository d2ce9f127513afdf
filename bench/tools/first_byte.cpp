// Set-up time of a client program: from the start of its process to the service's first
// byte on its standard output, with its standard input an open, silent pipe (as SSH runs
// its proxy command).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measures.hpp"

extern char** environ;

namespace tamberlode::bench {

namespace {

double one_run(const std::vector<std::string>& command) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw failure("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const auto start = now_ns();
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (rc != 0) throw failure("cannot start " + command[0] + ": " + std::strerror(rc));

  pollfd ready{output[0], POLLIN, 0};
  const int polled = ::poll(&ready, 1, 10000);
  const double seconds = seconds_since(start);
  char first = 0;
  const auto n = polled == 1 ? ::read(output[0], &first, 1) : -1;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(input[1]);
  ::close(output[0]);
  if (n != 1) throw failure(command[0] + " gave no byte within 10 s");
  return seconds;
}

}  // namespace

void measure_first_byte(const std::vector<std::string>& command, int runs) {
  one_run(command);  // warms the page cache for the binary and its libraries
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) millis.push_back(one_run(command) * 1e3);
  std::printf("median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", percentile(millis, 0.5),
              percentile(millis, 0.0), percentile(millis, 1.0));
}

}  // namespace tamberlode::bench
