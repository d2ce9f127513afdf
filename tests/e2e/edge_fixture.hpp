// The world a tunnel command runs in during end-to-end tests: a test edge with its throwaway
// CA, a hand-written sign-in store that points at it, and the environment that ties the
// program to both.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode::test {

class EdgeWorld : public ::testing::Test {
 protected:
  EdgeWorld() {
    edge_.accept_token("tok");
    write_store(edge_.address());
  }

  // One sign-in for p1.test whose edge address is given.
  void write_store(const std::string& edge_address) {
    store_file_ = dir_.write("tokens.json",
                             "{\n  \"p1.test\": {\n    \"domain\": \"p1.test\",\n"
                             "    \"host\": \"p1.test\",\n    \"edge_ip\": \"" +
                                 edge_address +
                                 "\",\n    \"email\": \"a@b.c\",\n"
                                 "    \"expires\": \"2030-01-01T00:00:00Z\",\n"
                                 "    \"token\": \"tok\"\n  }\n}");
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"TAMBERLODE_CONFIG", store_file_}, {"TAMBERLODE_CA_FILE", ca_file_}};
  }

  program_options run_options(std::vector<std::string> args) const {
    program_options o;
    o.args = std::move(args);
    o.env = environment();
    o.timeout = std::chrono::seconds(30);
    return o;
  }

  temp_dir dir_;
  test_ca ca_;
  std::string ca_file_ = ca_.write_cert(dir_.path());
  test_edge edge_{ca_.issue_edge_certificate()};
  std::string store_file_;
};

}  // namespace tamberlode::test
