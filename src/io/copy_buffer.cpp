// Growing and shrinking a pair's copy buffer.
#include "io/copy_buffer.hpp"

namespace tamberlode {

void copy_buffer::fit(std::size_t n) {
  if (!large_ && n == small_size) {
    // Not zeroed: every byte is written by a read before it is sent.
    large_ = std::make_unique_for_overwrite<char[]>(large_size_);
  } else if (large_ && n < small_size) {
    large_.reset();
  }
}

}  // namespace tamberlode
