// Standard input or output on POSIX systems: the descriptor registered with the io_context
// where the system can wait on it, plain blocking calls where it cannot.
#include "io/std_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tamberlode {

namespace net = boost::asio;

namespace detail {

struct std_stream_state {
  int fd;
  int original_flags = -1;
  std::optional<net::posix::stream_descriptor> polled;
};

}  // namespace detail

namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

std_stream::std_stream(const net::any_io_executor& executor, int fd)
    : state_(std::make_unique<detail::std_stream_state>()) {
  detail::std_stream_state& s = *state_;
  s.fd = fd;
  s.original_flags = ::fcntl(fd, F_GETFL);
  // Registering fails for descriptors the system cannot wait on; those stay blocking.
  boost::system::error_code not_pollable;
  s.polled.emplace(executor);
  s.polled->assign(fd, not_pollable);
  if (not_pollable) {
    s.polled.reset();
  }
}

std_stream::~std_stream() {
  detail::std_stream_state& s = *state_;
  if (s.polled) {
    s.polled->release();
  }
  if (s.original_flags != -1) {
    ::fcntl(s.fd, F_SETFL, s.original_flags);
  }
}

net::awaitable<std::pair<boost::system::error_code, std::size_t>> std_stream::read_some(
    net::mutable_buffer buffer) {
  detail::std_stream_state& s = *state_;
  if (s.polled) {
    auto [ec, n] = co_await s.polled->async_read_some(buffer, net::as_tuple(net::use_awaitable));
    co_return std::pair{ec, n};
  }
  for (;;) {
    const auto n = ::read(s.fd, buffer.data(), buffer.size());
    if (n > 0) {
      co_return std::pair{boost::system::error_code(), static_cast<std::size_t>(n)};
    }
    if (n == 0) {
      co_return std::pair{boost::system::error_code(net::error::eof), std::size_t{0}};
    }
    if (errno != EINTR) {
      co_return std::pair{last_error(), std::size_t{0}};
    }
  }
}

net::awaitable<boost::system::error_code> std_stream::write_all(net::const_buffer buffer) {
  detail::std_stream_state& s = *state_;
  if (s.polled) {
    auto [ec, n] = co_await net::async_write(*s.polled, buffer, net::as_tuple(net::use_awaitable));
    co_return ec;
  }
  const char* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
    const auto n = ::write(s.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      co_return last_error();
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  co_return boost::system::error_code();
}

}  // namespace tamberlode
