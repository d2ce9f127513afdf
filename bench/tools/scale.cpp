// Many tunnels at once through one process: its resident memory per open tunnel, and proof
// that every tunnel still carries bytes both ways.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_wire.hpp"
#include "measures.hpp"

namespace tamberlode::bench {

namespace {

// VmRSS of a process, in KiB.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  throw failure("no VmRSS for process " + std::to_string(pid));
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

}  // namespace

void measure_scale(const destination& where, int count, int pid) {
  const auto tls = where.edge ? make_client_context(where.ca_file) : nullptr;
  // One tunnel first, so that what every process allocates once (buffers, the TLS library's
  // tables) is counted before, not per tunnel.
  auto first = dial(where, tls);
  first->expect_greeting();
  settle();
  const long before = resident_kib(pid);

  std::vector<std::unique_ptr<blocking_conn>> tunnels;
  tunnels.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    tunnels.push_back(dial(where, tls));
    tunnels.back()->expect_greeting();
  }
  settle();
  const long opened = resident_kib(pid);

  const std::string ping = std::string(1, static_cast<char>(command::echo)) + "x";
  for (auto& t : tunnels) t->write_all(ping.data(), ping.size());
  int carried = 0;
  for (auto& t : tunnels) {
    char back = 0;
    t->read_exact(&back, 1);
    if (back == 'x') ++carried;
  }
  settle();
  const long after_bytes = resident_kib(pid);
  std::printf(
      "tunnels=%d carried=%d rss_before_kib=%ld rss_open_kib=%ld rss_after_bytes_kib=%ld "
      "kib_per_tunnel_open=%.1f kib_per_tunnel=%.1f\n",
      count, carried, before, opened, after_bytes, static_cast<double>(opened - before) / count,
      static_cast<double>(after_bytes - before) / count);
  if (carried != count) throw failure("only " + std::to_string(carried) + " tunnels carried bytes");
}

}  // namespace tamberlode::bench
