// A read-only Asio stream over bytes held in memory, handed out a few at a time, then end of
// stream: drives reading code the way a slow or chopped connection would, without a socket.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace tamberlode::test {

class memory_stream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // Each read yields at most `chunk` bytes (at least one).
  memory_stream(executor_type executor, std::string_view bytes, std::size_t chunk)
      : executor_(std::move(executor)), left_(bytes), chunk_(std::max<std::size_t>(chunk, 1)) {}

  executor_type get_executor() const noexcept { return executor_; }
  // What no read has taken yet.
  std::string_view left() const noexcept { return left_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          boost::system::error_code ec;
          std::size_t n = 0;
          if (left_.empty()) {
            ec = boost::asio::error::eof;
          } else {
            const auto piece = left_.substr(0, std::min(chunk_, left_.size()));
            n = boost::asio::buffer_copy(into, boost::asio::buffer(piece.data(), piece.size()));
            left_.remove_prefix(n);
          }
          boost::asio::post(executor_, boost::asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

 private:
  executor_type executor_;
  std::string_view left_;
  std::size_t chunk_;
};

}  // namespace tamberlode::test
