// Size fields and the bulk transfer's bytes.
#include "bench_wire.hpp"

#include <random>
#include <vector>

namespace tamberlode::bench {

// Stores size big-endian in size_field bytes, most significant first: 0x0102 becomes six zero
// bytes, then 01 and 02.
void put_size(char* out, std::uint64_t size) noexcept {
  for (std::size_t i = 0; i < size_field; ++i) {
    out[i] = static_cast<char>(size >> (8 * (size_field - 1 - i)));
  }
}

std::uint64_t get_size(const char* in) noexcept {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < size_field; ++i) {
    // The unsigned char cast keeps a byte such as 0x80 from sign-extending over the bits already
    // gathered.
    size = (size << 8) | static_cast<unsigned char>(in[i]);
  }
  return size;
}

const char* bulk_pattern() noexcept {
  // Built once, on the first call, from a fixed seed, so every process makes the same bytes.
  static const std::vector<char> pattern = [] {
    std::vector<char> bytes(bulk_chunk);
    std::mt19937 random(42);
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
  }();
  return pattern.data();
}

}  // namespace tamberlode::bench
