// Runs a program in the background while a test talks to it.
#include "support/background_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// Starts a program with posix_spawn and collects its output on a thread while the test goes on.
// Standard error always goes to a pipe; standard input and output go to pipes unless the options
// name descriptors. The reader thread collect() polls the output and error pipes and appends what
// comes to out_text_ and err_text_ under mutex_, notifying changed_ after every read and once it
// sets streams_closed_. wait() reaps the child, gives the reader a bounded time to drain, joins it
// and caches the record in result_, which running() tests and later waits return. The destructor
// kills a child that still runs and then waits, so the reader is joined before the object goes.
extern char** environ;

namespace tamberlode::test {

background_program::background_program(const std::string& path, const background_options& o) {
  // Starting at -1 marks whether a stdin pipe was made: only then is in_pipe[0] closed in the
  // parent and in_pipe[1] kept as stdin_; with a given descriptor stdin_ stays -1 and write_stdin
  // does nothing.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's copies out of the child; the dup2 file actions below give the
  // child its ends at 0 to 2 without that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, o.stdin_fd, 0);
  } else {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  }
  // With stdout_fd given, out_pipe is still made but nothing in the child writes it: its write end
  // is closed below, the reader gets end of file at once and out() stays empty.
  posix_spawn_file_actions_adddup2(&fa, o.stdout_fd >= 0 ? o.stdout_fd : out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal back to its default and none blocked, so a signal the test process ignores or
  // masks (such as an ignored SIGPIPE) does not carry over into the program.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The test's own environment first, then o.env over it: a value replaces, nullopt removes.
  // Entries without '=' are dropped. Example: PATH=/bin plus {PATH: nullopt, X: "1"} leaves only
  // X=1.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : o.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The char pointers point into env_strings and argv_strings, which are not changed again before
  // the spawn, so they stay valid.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is the path itself, then the option arguments.
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn returns an error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child has its own copy of the read end; the parent keeps only the write end as stdin_.
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  stdin_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  // Started last, when out_ and err_ are set; the thread holds this, which is why copying is
  // deleted.
  reader_ = std::thread([this] { collect(); });
}

// Killed only while no result is cached; wait then reaps it and joins the reader within ten
// seconds.
background_program::~background_program() {
  if (running()) {
    ::kill(pid_, SIGKILL);
  }
  wait(std::chrono::seconds(10));
  close_stdin();
}

// Works on local copies of the descriptors, marking each closed one -1, and ends when both are
// closed, when stop_reading_ is set or when poll fails other than by EINTR.
void background_program::collect() {
  int out = out_;
  int err = err_;
  while (out >= 0 || err >= 0) {
    {
      std::lock_guard lock(mutex_);
      if (stop_reading_) break;
    }
    pollfd fds[2];
    int n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    // The 100 ms timeout bounds how long the loop takes to see stop_reading_.
    if (::poll(fds, static_cast<nfds_t>(n), 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Nonzero revents includes POLLHUP; the read then returns 0 and the descriptor is closed.
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      // End of file or an error other than EINTR closes the descriptor; EINTR is tried again on
      // the next pass.
      if (r > 0) {
        (fds[i].fd == out ? out_text_ : err_text_).append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out ? out : err) = -1;
      }
      changed_.notify_all();
    }
  }
  // Left open only when stop_reading_ ended the loop.
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  std::lock_guard lock(mutex_);
  // Set on every way out of the loop, so waiters on streams_closed_ wake.
  streams_closed_ = true;
  changed_.notify_all();
}

// The predicate also holds when the streams close, so an ended program does not keep the caller
// waiting for the whole limit; the second find then decides. Example: streams closed without the
// text gives false.
bool background_program::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return err_text_.find(text) != std::string::npos || streams_closed_;
  }) && err_text_.find(text) != std::string::npos;
}

std::string background_program::err() const {
  std::lock_guard lock(mutex_);
  return err_text_;
}

std::string background_program::out() const {
  std::lock_guard lock(mutex_);
  return out_text_;
}

// Loops over partial writes; an error other than EINTR ends it silently with the rest unwritten.
void background_program::write_stdin(const std::string& data) {
  std::size_t done = 0;
  while (stdin_ >= 0 && done < data.size()) {
    const ssize_t w = ::write(stdin_, data.data() + done, data.size() - done);
    if (w < 0 && errno != EINTR) break;
    if (w > 0) done += static_cast<std::size_t>(w);
  }
}

// Closing gives the program end of file; setting -1 makes a second call, such as the destructor's,
// do nothing.
void background_program::close_stdin() {
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
}

// Once wait has stored a result the process is reaped, so no signal goes to its old pid.
void background_program::send_signal(int signal) {
  if (running()) ::kill(pid_, signal);
}

bool background_program::running() const {
  std::lock_guard lock(mutex_);
  return !result_.has_value();
}

// Polls waitpid every 2 ms; past the limit it kills the child and reaps it with a blocking
// waitpid.
program_run background_program::wait(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (result_) return *result_;
  }
  program_run run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only one of the two is set, by how the child ended; the other keeps program_run's default.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  // The program is gone; what it wrote is in the pipes until the reader has drained them.
  // A process it left behind may still hold the pipes: then what has come is all there is.
  {
    std::unique_lock lock(mutex_);
    // The later of the wait deadline and now plus 200 ms. Example: limit 10 s, exit after 1 s, so
    // the reader has 9 s more to drain.
    const auto drained = std::max(deadline, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(200));
    // Still open at that point means stop_reading_, which the reader sees within one poll period.
    if (!changed_.wait_until(lock, drained, [&] { return streams_closed_; })) {
      stop_reading_ = true;
    }
  }
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  run.out = out_text_;
  run.err = err_text_;
  // Stored last, after the join, so running() turns false only when the output is final.
  result_ = run;
  return run;
}

}  // namespace tamberlode::test
