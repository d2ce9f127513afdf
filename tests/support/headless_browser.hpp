// A headless Chromium driven over its DevTools protocol (through the debugging pipe), for the
// tests that act as the user in a browser: open a page, read it, click its buttons.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace tamberlode::test {

class headless_browser {
 public:
  // The chromium on PATH, or none when it is not installed.
  static std::optional<std::string> find();

  // Starts the browser with a fresh profile and the given flags besides the usual headless
  // ones. Throws when it does not start or does not answer.
  headless_browser(const std::string& chromium, const std::vector<std::string>& flags);
  // Closes the browser; one that does not go within a few seconds is killed with its children.
  ~headless_browser();
  headless_browser(const headless_browser&) = delete;
  headless_browser& operator=(const headless_browser&) = delete;

  // Opens the address in a new tab, which later calls act on.
  void open(const std::string& url);

  // Evaluates a JavaScript expression in the tab and returns its value.
  nlohmann::json evaluate(const std::string& expression);

  // Evaluates the expression until it is true; false when the limit passes first. A page that
  // is still loading (or navigating away) counts as not yet.
  bool wait_for(const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  nlohmann::json call(const std::string& method, nlohmann::json params, bool in_tab);
  std::string next_message(std::chrono::steady_clock::time_point deadline);

  temp_dir profile_;
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string received_;
  std::string session_;
  int next_id_ = 1;
};

}  // namespace tamberlode::test
