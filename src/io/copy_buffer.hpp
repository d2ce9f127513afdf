// The buffer of one direction of a forwarded pair. It starts small and grows only while the
// reads keep filling it, so that thousands of idle or interactive pairs hold a few KiB each
// while a bulk transfer still moves large reads.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/buffer.hpp>

namespace tamberlode {

class copy_buffer {
 public:
  // Reads smaller than this (keystrokes, prompts, pings) never need the large buffer.
  static constexpr std::size_t small_size = 512;

  explicit copy_buffer(std::size_t large_size) noexcept : large_size_(large_size) {}

  // Where the next read goes.
  boost::asio::mutable_buffer room() noexcept {
    return large_ ? boost::asio::buffer(large_.get(), large_size_) : boost::asio::buffer(small_);
  }
  // The first n bytes of the last read.
  boost::asio::const_buffer bytes(std::size_t n) const noexcept {
    return boost::asio::buffer(large_ ? large_.get() : small_.data(), n);
  }
  // Call once the n bytes of the last read are passed on: a full small buffer means bulk is
  // coming and the large one is taken; a read that would have fit the small one gives the
  // large one back.
  void fit(std::size_t n);

  bool large() const noexcept { return large_ != nullptr; }

 private:
  std::array<char, small_size> small_;
  std::size_t large_size_;
  std::unique_ptr<char[]> large_;
};

}  // namespace tamberlode
