// Standard input or output as one end of a tunnel's copy.
#include "commands/std_stream.hpp"

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tamberlode {

namespace net = boost::asio;

namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

std_stream::std_stream(const net::any_io_executor& executor, int fd) : fd_(fd) {
#ifndef _WIN32
  original_flags_ = ::fcntl(fd, F_GETFL);
  // Registering fails for descriptors the system cannot wait on; those stay blocking.
  boost::system::error_code not_pollable;
  polled_.emplace(executor);
  polled_->assign(fd, not_pollable);
  if (not_pollable) {
    polled_.reset();
  }
#else
  (void)executor;
#endif
}

std_stream::~std_stream() {
#ifndef _WIN32
  if (polled_) {
    polled_->release();
  }
  if (original_flags_ != -1) {
    ::fcntl(fd_, F_SETFL, original_flags_);
  }
#endif
}

net::awaitable<std::pair<boost::system::error_code, std::size_t>> std_stream::read_some(
    net::mutable_buffer buffer) {
#ifndef _WIN32
  if (polled_) {
    auto [ec, n] = co_await polled_->async_read_some(buffer, net::as_tuple(net::use_awaitable));
    co_return std::pair{ec, n};
  }
  for (;;) {
    const auto n = ::read(fd_, buffer.data(), buffer.size());
#else
  for (;;) {
    const auto n = ::_read(fd_, buffer.data(), static_cast<unsigned>(buffer.size()));
#endif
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
#ifndef _WIN32
  if (polled_) {
    auto [ec, n] = co_await net::async_write(*polled_, buffer, net::as_tuple(net::use_awaitable));
    co_return ec;
  }
#endif
  const char* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
#ifndef _WIN32
    const auto n = ::write(fd_, data, left);
#else
    const auto n = ::_write(fd_, data, static_cast<unsigned>(left));
#endif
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
