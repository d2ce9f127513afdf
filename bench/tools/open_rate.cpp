// Tunnels opened per second: each one connects, gets the service's greeting (so the tunnel
// is open end to end), asks the service to close and goes.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_wire.hpp"
#include "measures.hpp"

namespace tamberlode::bench {

void measure_open_rate(const destination& where, int count, int parallel) {
  const auto tls = where.edge ? make_client_context(where.ca_file) : nullptr;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  auto worker = [&] {
    while (next.fetch_add(1) < count) {
      try {
        auto conn = dial(where, tls);
        conn->expect_greeting();
        // The service ends the tunnel from its side, as a finished session does; the
        // teardown overlaps the next opening, as it would in use.
        const char quit = static_cast<char>(command::quit);
        conn->write_all(&quit, 1);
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
