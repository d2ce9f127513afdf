// Tunnels opened per second: each one connects, gets the service's greeting, asks the
// service to close, and sees the end, so the whole life of a tunnel is in the figure.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_wire.hpp"
#include "measures.hpp"

namespace tamberlode::bench {

void measure_open_rate(const endpoint_spec& where, int count, int parallel) {
  const auto tls = where.edge ? make_client_context(where.ca_file) : nullptr;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  auto worker = [&] {
    while (next.fetch_add(1) < count) {
      try {
        auto conn = dial(where, tls);
        conn->expect_greeting();
        const char quit = static_cast<char>(command::quit);
        conn->write_all(&quit, 1);
        char rest[64];
        while (conn->read_some(rest, sizeof rest) > 0) {
        }
      } catch (const failure&) {
        ++failed;
      }
    }
  };
  const auto start = now_ns();
  std::vector<std::thread> workers;
  for (int i = 0; i < parallel; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  const double seconds = seconds_since(start);
  std::printf("tunnels=%d failed=%d seconds=%.3f per_s=%.1f\n", count, failed.load(), seconds,
              static_cast<double>(count - failed.load()) / seconds);
  if (failed.load() > 0) throw failure(std::to_string(failed.load()) + " tunnels failed");
}

}  // namespace tamberlode::bench
