// What the sign-in and sign-out tests share: a throwaway CA, the test edge with a certificate
// from it, a store file in a temporary folder, and runs of the built program that trust the CA
// and reach the edge at its loopback address.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {

class SignInFixture : public ::testing::Test {
 protected:
  program_options options(std::vector<std::string> args) const {
    program_options o;
    o.args = std::move(args);
    o.env["TAMBERLODE_CONFIG"] = store_;
    o.env["TAMBERLODE_CA_FILE"] = ca_file_;
    o.env["TAMBERLODE_EDGE_IP"] = std::nullopt;
    o.env["TZ"] = "UTC0";
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  program_run run(std::vector<std::string> args) const {
    return run_program(tamberlode_binary(), options(std::move(args)));
  }

  // login p1.test through the test edge.
  program_run login() const { return run({"login", "p1.test", "--edge-ip", edge_.address()}); }

  control_plane& plane() { return edge_.control(); }
  std::string store_text() const { return temp_dir::read(store_); }

  temp_dir dir_;
  test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  test_edge edge_{ca_.issue_edge_certificate()};
  std::string store_ = dir_.file("cfg/tokens.json");
};

// The prompt login writes once the edge has started an attempt.
inline std::string prompt_for(const attempt_view& a) {
  return "Open this address in a browser where you can open the preview:\n\n  " + a.url +
         "\n\nCheck that it shows the code " + a.code + ", then press Allow.\nWaiting\u2026";
}

inline std::string machine_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Waits for something another thread or process does; false after the limit.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tamberlode::test
