// Headless Chromium over the DevTools pipe: the browser reads commands on its descriptor 3 and
// writes answers and events on its descriptor 4, each message one JSON text ended by a NUL.
// Every read is bounded, and the browser runs in a process group of its own so that a browser
// that will not close can be killed together with its helper processes.
#include "support/headless_browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

// Drives a headless Chromium through its DevTools pipe. The constructor spawns it in a process
// group of its own, with the pipe ends at descriptors 3 and 4 and its console output in
// chromium.log inside the temporary profile_, then checks that it answers. call() writes each
// command with a fresh id as NUL-ended JSON and reads messages through next_message(), which
// buffers partial reads in received_, skipping events and other answers until its own id or a
// 30-second deadline. open() stores the tab's session id that evaluate() and wait_for() send with
// every command, so open must come first. The destructor asks the browser to close and kills its
// group when it lingers.
extern char** environ;

namespace tamberlode::test {
namespace {

using clock = std::chrono::steady_clock;
using json = nlohmann::json;

// call_limit bounds the wait for each answer, close_limit the destructor's wait for the exit.
constexpr auto call_limit = std::chrono::seconds(30);
constexpr auto close_limit = std::chrono::seconds(5);

// The usual flags of a browser that runs once, unattended, with nothing of its own going on.
const char* const headless_flags[] = {
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--remote-debugging-pipe",
};

// A pipe end moved above the descriptors the browser expects, so that placing the two ends
// at 3 and 4 in the child cannot overwrite one with the other.
int lift(int fd) {
  // The lowest free descriptor from 10 up, close-on-exec, so the child has the ends only at 3 and
  // 4. Without it an end sitting at 3 could be overwritten by the dup2 to 3 before it was itself
  // moved to 4.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  if (high < 0) throw std::runtime_error("fcntl failed");
  return high;
}

}  // namespace

// Splits PATH at ':' and returns the first executable chromium; an unset or empty PATH gives none,
// an empty entry means the working folder.
std::optional<std::string> headless_browser::find() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

headless_browser::headless_browser(const std::string& chromium,
                                   const std::vector<std::string>& flags) {
  // A browser that dies must show up as a failed write here, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  int commands[2];
  int answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]}) *fd = lift(*fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads nothing; standard output goes to a new or truncated log with mode 0600,
  // and standard error is duplicated from it, so both land in the log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string log = profile_.file("chromium.log");
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child's group id equal its pid, which is what kill(-pid_) in the destructor
  // reaches.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words{chromium};
  words.insert(words.end(), std::begin(headless_flags), std::end(headless_flags));
  // A profile inside the fresh temporary folder, so no earlier run's state is seen.
  words.push_back("--user-data-dir=" + profile_.file("profile"));
  words.insert(words.end(), flags.begin(), flags.end());
  words.push_back("about:blank");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const int rc = posix_spawn(&pid_, chromium.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(commands[0]);
  ::close(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start chromium: ") + std::strerror(rc));
  }
  // The first round trip: the constructor throws unless the browser answers within call_limit.
  call("Browser.getVersion", json::object(), false);
}

headless_browser::~headless_browser() {
  if (pid_ > 0) {
    try {
      // Written without waiting for an answer; the try keeps a throw from building the text out of
      // the destructor.
      json close = {{"id", next_id_++}, {"method", "Browser.close"}};
      const std::string text = close.dump() + '\0';
      [[maybe_unused]] const auto written = ::write(to_browser_, text.data(), text.size());
    } catch (...) {
    }
    const auto deadline = clock::now() + close_limit;
    int status = 0;
    // waitpid returns the pid once reaped, or -1 on error; either ends the loop, which checks
    // every 20 ms.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);  // the browser's own process group: it and its helpers
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

// attachToTarget with flatten gives a sessionId that later commands carry in their own sessionId
// field on the same pipe. Each open replaces session_, so the earlier tab is no longer addressed.
void headless_browser::open(const std::string& url) {
  const json target = call("Target.createTarget", {{"url", url}}, false);
  const json attached = call("Target.attachToTarget",
                             {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
  session_ = attached.at("sessionId").get<std::string>();
}

// returnByValue asks for the value as JSON; a result without a value, such as undefined, comes
// back as null.
json headless_browser::evaluate(const std::string& expression) {
  const json answer =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
  if (answer.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + answer["exceptionDetails"].dump());
  }
  const json& result = answer.at("result");
  return result.contains("value") ? result["value"] : json();
}

// Only exactly JSON true ends the wait; checks every 50 ms. A single evaluate may take up to
// call_limit, so the wait can run past the limit.
bool headless_browser::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  const auto deadline = clock::now() + limit;
  while (clock::now() < deadline) {
    try {
      if (evaluate(expression) == json(true)) return true;
    } catch (const std::runtime_error&) {
      // The page is between documents; ask again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

json headless_browser::call(const std::string& method, json params, bool in_tab) {
  // Ids rise from 1 and are how an answer is matched to its command.
  const int id = next_id_++;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (in_tab) message["sessionId"] = session_;
  std::string text = message.dump();
  text.push_back('\0');
  // EINTR is tried again; any other failure, such as EPIPE from a dead browser now that SIGPIPE is
  // ignored, throws.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser stopped reading");
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = clock::now() + call_limit;
  for (;;) {
    // Parsing without exceptions turns bad text into a discarded value, which is_object rejects
    // and the loop skips. Every read of this call shares the same deadline.
    const json answer = json::parse(next_message(deadline), nullptr, false);
    // Events carry no id and are dropped.
    if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;  // events
    if (answer.contains("error")) {
      throw std::runtime_error(method + " failed: " + answer["error"].dump());
    }
    // An answer without a result yields an empty object.
    return answer.value("result", json::object());
  }
}

// A whole message already in received_ comes first, before any read.
std::string headless_browser::next_message(clock::time_point deadline) {
  for (;;) {
    const auto end = received_.find('\0');
    if (end != std::string::npos) {
      std::string message = received_.substr(0, end);
      received_.erase(0, end + 1);
      return message;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Counted in whole milliseconds, truncated: with 0.5 ms left the count is 0 and this throws.
    if (left <= 0) throw std::runtime_error("the browser did not answer in time");
    pollfd fd{from_browser_, POLLIN, 0};
    // A poll timeout or interruption goes back to recompute the time left.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the browser closed its end.
    if (n <= 0) throw std::runtime_error("the browser went away");
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tamberlode::test
