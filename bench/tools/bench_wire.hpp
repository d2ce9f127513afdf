// What the benchmark service and the load generator say to each other. The service speaks
// first (as an SSH server does), so a client knows its tunnel is open end to end when the
// greeting arrives; then each command byte picks one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamberlode::bench {

inline constexpr std::string_view greeting = "BENCH-SERVICE-1\n";

enum class command : char {
  upload = 'U',    // + 8-byte size: the client sends that many bytes, the service answers 'K'
  download = 'D',  // + 8-byte size: the service sends that many bytes
  echo = 'E',      // every byte after it comes back, until the client goes
  quit = 'Q',      // the service closes the connection
};

inline constexpr char upload_done = 'K';
inline constexpr std::size_t size_field = 8;

void put_size(char* out, std::uint64_t size) noexcept;
std::uint64_t get_size(const char* in) noexcept;

// A block of bytes that no layer could compress, sent over and over by bulk transfers.
const char* bulk_pattern() noexcept;
inline constexpr std::size_t bulk_chunk = 256 * 1024;

}  // namespace tamberlode::bench
