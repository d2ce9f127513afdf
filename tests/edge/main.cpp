// tamberlode-test-edge: the test edge as a program, for demos and benchmarks. It writes its
// throwaway CA to DIR/ca.pem (for TAMBERLODE_CA_FILE), prints "listening on HOST:PORT" and
// serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "edge/dial_target.hpp"
#include "edge/test_ca.hpp"
#include "edge/test_edge.hpp"

namespace {

// Printed after every usage error, and alone for -h or --help.
constexpr const char* usage =
    "usage: tamberlode-test-edge --dir DIR [--listen HOST:PORT] [--token TOKEN]...\n"
    "                            [--route NAME:PORT=HOST:PORT]...\n"
    "  --dir DIR        folder for ca.pem, the throwaway CA to trust (TAMBERLODE_CA_FILE)\n"
    "  --listen ADDR    address to listen on (default 127.0.0.1:0: a free port)\n"
    "  --token TOKEN    a bearer token the edge accepts (repeatable)\n"
    "  --route T=H:P    tunnels to target T go to the TCP service at H:P (repeatable)\n";

// Exit status 2 marks a command-line error; failures after the edge starts exit with 1.
int fail(const std::string& message) {
  std::cerr << "tamberlode-test-edge: " << message << "\n" << usage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamberlode;
  std::string dir;
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> tokens;
  struct route_arg {
    std::string target;
    host_port service;
  };
  std::vector<route_arg> routes;
  // Every flag except the help flags takes the next argument as its value. A flag given last is an
  // error, and "--help" is seen only in flag position.
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::cout << usage;
      return 0;
    }
    if (i + 1 >= argc) return fail("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--dir") {
      dir = value;
    } else if (flag == "--listen") {
      listen = value;
    } else if (flag == "--token") {
      tokens.push_back(value);
    } else if (flag == "--route") {
      const auto eq = value.find('=');
      const auto service =
          eq == std::string::npos ? std::nullopt : split_host_port(value.substr(eq + 1));
      if (!service) return fail("bad route " + value + ": expected NAME:PORT=HOST:PORT");
      routes.push_back({value.substr(0, eq), *service});
    } else {
      return fail("unknown flag " + flag);
    }
  }
  if (dir.empty()) return fail("--dir is required");
  const auto address = split_host_port(listen);
  if (!address) return fail("bad listen address " + listen);

  // Signals are taken by sigwait below, never by the edge's thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The mask is set before the edge is built because its I/O thread inherits this mask and so
  // never receives these signals.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    std::filesystem::create_directories(dir);
    test::test_ca ca;
    ca.write_cert(dir);
    test::test_edge edge(ca.issue_edge_certificate(), address->host,
                         static_cast<unsigned short>(std::stoul(address->port)));
    for (const auto& token : tokens) edge.accept_token(token);
    for (const auto& r : routes) {
      edge.route(r.target, r.service.host, static_cast<unsigned short>(std::stoul(r.service.port)));
    }
    // std::endl flushes, so a parent reading this output sees the address line at once.
    std::cout << "listening on " << edge.address() << std::endl;
    int received = 0;
    // Blocks until SIGINT or SIGTERM. Leaving the try block then destroys edge, which stops its
    // I/O and joins its thread before the return of 0.
    sigwait(&stop, &received);
  } catch (const std::exception& e) {
    std::cerr << "tamberlode-test-edge: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
