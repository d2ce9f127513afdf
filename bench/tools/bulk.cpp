// Bulk throughput of one connection, one way at a time.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_wire.hpp"
#include "measures.hpp"

namespace tamberlode::bench {

// steady_clock is monotonic, so a change to the wall clock cannot distort a measured interval.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds_since(std::int64_t start_ns) {
  return static_cast<double>(now_ns() - start_ns) / 1e9;
}

void measure_bulk(const destination& where, direction way, std::uint64_t bytes) {
  auto conn = dial(where);
  conn->expect_greeting();
  char request[1 + size_field];
  request[0] = static_cast<char>(way == direction::up ? command::upload : command::download);
  put_size(request + 1, bytes);

  // Timing starts after dialing and the greeting, so connection and tunnel set-up are left out.
  const auto start = now_ns();
  conn->write_all(request, sizeof request);
  if (way == direction::up) {
    const char* pattern = bulk_pattern();
    // The same pattern block goes out repeatedly: 1 GiB is 4096 writes of 256 KiB, and a remainder
    // goes out as one shorter write.
    for (std::uint64_t left = bytes; left > 0;) {
      const std::size_t n = left < bulk_chunk ? static_cast<std::size_t>(left) : bulk_chunk;
      conn->write_all(pattern, n);
      left -= n;
    }
    char done = 0;
    // Waiting for the service's 'K' makes the time cover delivery of every byte, not just its copy
    // into local buffers.
    conn->read_exact(&done, 1);
    if (done != upload_done) throw failure("no acknowledgement after the upload");
  } else {
    std::vector<char> sink(bulk_chunk);
    for (std::uint64_t left = bytes; left > 0;) {
      const std::size_t want = left < sink.size() ? static_cast<std::size_t>(left) : sink.size();
      // Received bytes are discarded into sink; only their count matters.
      const std::size_t n = conn->read_some(sink.data(), want);
      if (n == 0) throw failure("the connection ended early");
      left -= n;
    }
  }
  const double seconds = seconds_since(start);
  std::printf("bytes=%llu seconds=%.4f mib_per_s=%.1f cipher=%s\n",
              static_cast<unsigned long long>(bytes), seconds,
              static_cast<double>(bytes) / seconds / (1024.0 * 1024.0),
              conn->cipher().empty() ? "none" : conn->cipher().c_str());
}

}  // namespace tamberlode::bench
