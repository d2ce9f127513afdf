// Runs a program with pipes on all three standard streams and a time limit.
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Spawns a program with posix_spawn, gives its standard input a pipe, a file or /dev/null, and
// reads its output and error through pipes in one poll loop until both pipes close or the time
// limit passes. build_env assembles the child's environment from ours (or only PATH) with the
// option's overrides applied. run_program turns the options into file actions, signal attributes,
// argv and envp, and closes the parent's copies of the child's pipe ends so end-of-file can
// arrive. The loop also writes pending input without blocking and sends the optional signal once,
// and a polling wait then reaps the child under the same time limit.
extern char** environ;

namespace tamberlode::test {
namespace {

using clock = std::chrono::steady_clock;

// A std::map collapses duplicate names, letting the last one win, and yields the entries sorted by
// name; for example, a base PATH=/bin with an override {"PATH", nullopt} leaves no PATH at all.
std::vector<std::string> build_env(const program_options& o) {
  std::map<std::string, std::string> env;
  if (o.clean_env) {
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  } else {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      // Only the first '=' splits an entry, so a value may itself hold '='. An entry without '='
      // is dropped.
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  // Overrides apply after the base, so a nullopt entry removes a variable even in clean mode, PATH
  // included.
  for (const auto& [k, v] : o.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// A non-empty environment value wins over the built-in default. Because posix_spawn does not
// search PATH, the bare name is resolved against the current directory.
std::string tamberlode_binary() {
  // Another build of the program than the tests' own (the Windows one under Wine, one
  // under a sanitizer) comes through the environment.
  if (const char* p = std::getenv("TAMBERLODE_BINARY"); p != nullptr && *p != '\0') return p;
#ifdef TAMBERLODE_BINARY
  return TAMBERLODE_BINARY;
#else
  return "tamberlode";
#endif
}

program_run run_program(const std::string& path, const program_options& o) {
  // in_pipe starts at -1 so the cleanup below can tell whether it was made. O_CLOEXEC keeps the
  // parent's ends out of the child; the copies that dup2 puts on 0, 1 and 2 do not keep that flag.
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdin_data takes precedence over stdin_file. Even an empty string gets a pipe, which is closed
  // at once so the child reads end-of-file.
  if (o.stdin_data) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  } else if (!o.stdin_file.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, o.stdin_file.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // File actions run in order, so a relative stdin_file is opened before this chdir, against the
  // parent's directory.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

  // The child starts with default signal handling, whatever the test runner has set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal the child would inherit a handler for is reset to its default, and nothing stays
  // blocked.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  // These pointers stay valid only because argv_s and env_s are not changed after this point.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = build_env(o);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent must not keep the write ends of out and err; while it holds them, read never
  // returns 0 and the loop would run until the time limit.
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  program_run run;
  std::string_view to_write = o.stdin_data ? std::string_view(*o.stdin_data) : std::string_view();
  int in_fd = in_pipe[1];
  if (in_fd >= 0) {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (to_write.empty()) {
      ::close(in_fd);
      in_fd = -1;
    }
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto start = clock::now();
  bool signalled = false;
  // The loop ends once both output pipes have closed; an input that is still open does not keep it
  // going.
  while (out_fd >= 0 || err_fd >= 0) {
    const auto elapsed = clock::now() - start;
    // poll waits at most 20 ms a round, so the limit is checked at least that often, plus the time
    // of one read.
    if (elapsed > o.timeout) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // The signal is sent at most once, on whichever trigger comes first: the elapsed time when
    // signal_after is positive, or the callback on the output so far. A signal_to_send of 0
    // disables both.
    if (!signalled && o.signal_to_send != 0 &&
        ((o.signal_after.count() > 0 && elapsed >= o.signal_after) ||
         (o.signal_when && o.signal_when(run.out, run.err)))) {
      ::kill(pid, o.signal_to_send);
      signalled = true;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    ::poll(fds, static_cast<nfds_t>(n), 20);
    for (int i = 0; i < n; ++i) {
      // revents also reports POLLHUP and POLLERR, so a closed end reaches the write or read below
      // and is closed there.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<size_t>(w));
        // Any write error other than EAGAIN (for example, a child that has closed its input) gives
        // up on the input, just as running out of data does.
        if ((w < 0 && errno != EAGAIN) || to_write.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      // 0 means end-of-file. Any error except EINTR also closes that stream; the ternary picks
      // out_fd or err_fd by comparing descriptors, which are always distinct.
      if (r > 0) {
        (fds[i].fd == out_fd ? run.out : run.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // After the time limit breaks the loop, some descriptors are still open and are closed here.
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wstatus = 0;
  // The streams closed; the process may still be finishing. Keep the time limit here too.
  while (true) {
    // WNOHANG returns 0 while the child runs, so the wait is polled every 2 ms and stays under the
    // same limit, measured from the same start.
    const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (clock::now() - start > o.timeout) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    ::usleep(2000);
  }
  // exit_status stays -1 for a signalled child, and signal stays 0 on a normal exit; a child
  // killed on the time limit reports SIGKILL.
  if (WIFEXITED(wstatus)) run.exit_status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  return run;
}

}  // namespace tamberlode::test
