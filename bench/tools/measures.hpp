// The measurements of the load generator. Each prints one line of key=value pairs on
// standard output, which bench/run collects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocking_conn.hpp"

namespace tamberlode::bench {

enum class direction { up, down };

// One connection moves bytes one way; prints seconds and MiB/s.
void measure_bulk(const destination& where, direction way, std::uint64_t bytes);

// Round trips of size-byte messages on one connection; prints the median, 99th percentile
// and largest round trip in microseconds. A message of more than one byte goes out in two
// writes, as protocols that write a header and then a body do, so that any hop that holds
// back small segments (Nagle's algorithm against delayed acknowledgements) shows up as a
// stall of tens of milliseconds.
void measure_ping_pong(const destination& where, std::size_t size, int count);

// Opens count tunnels, parallel at a time: each connects, waits for the greeting, asks the
// service to close and goes. Prints tunnels per second.
void measure_open_rate(const destination& where, int count, int parallel);

// Holds count tunnels open at once and reads the resident memory of process pid before and
// after (and after every tunnel carried bytes both ways); prints KiB per tunnel.
void measure_scale(const destination& where, int count, int pid);

// Starts command runs times with its standard input an open pipe; prints the median time
// from the start of the process to the first byte on its standard output.
void measure_first_byte(const std::vector<std::string>& command, int runs);

// Helpers shared by the measurements.
double seconds_since(std::int64_t start_ns);
std::int64_t now_ns();
double percentile(std::vector<double> values, double fraction);

}  // namespace tamberlode::bench
