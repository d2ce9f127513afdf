// Interactive latency: round trips of small messages on one connection.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_wire.hpp"
#include "measures.hpp"

namespace tamberlode::bench {

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void measure_ping_pong(const destination& where, std::size_t size, int count) {
  auto conn = dial(where);
  conn->expect_greeting();
  const char start_echo = static_cast<char>(command::echo);
  conn->write_all(&start_echo, 1);

  std::string message(size, 'p');
  std::string back(size, '\0');
  auto round_trip = [&] {
    if (size > 1) {
      conn->write_all(message.data(), 1);  // the "header"
      conn->write_all(message.data() + 1, size - 1);
    } else {
      conn->write_all(message.data(), size);
    }
    conn->read_exact(back.data(), size);
  };
  const int warm_up = std::max(20, count / 10);
  for (int i = 0; i < warm_up; ++i) round_trip();

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = now_ns();
    round_trip();
    micros.push_back(static_cast<double>(now_ns() - start) / 1e3);
  }
  if (back != message) throw failure("the echo changed the bytes");
  // Linux holds a delayed acknowledgement for at least 40 ms: a hop stalled by Nagle's
  // algorithm costs about that much, far above any round trip on loopback.
  const auto stalls =
      std::count_if(micros.begin(), micros.end(), [](double us) { return us >= 35e3; });
  std::printf("median_us=%.1f p99_us=%.1f max_us=%.1f stalls=%ld\n", percentile(micros, 0.5),
              percentile(micros, 0.99), *std::max_element(micros.begin(), micros.end()),
              static_cast<long>(stalls));
}

}  // namespace tamberlode::bench
