// Reads and writes of the copy loops that go straight to the socket when it is ready. An
// asynchronous operation completes through the event loop even when its result is there at
// once, and each such turn costs a poll of the sockets (an epoll_wait on Linux): in bulk, one
// per read and one per write. These try the socket first and wait like any asynchronous
// operation only when it is not ready; a loop that never has to wait still gives the event
// loop a turn every few operations, so that other connections and Ctrl-C are not kept waiting.
//
// A read is tried first only after a read that filled its buffer. One that did not emptied
// what had arrived, so in an exchange of small messages (a database's queries and answers)
// a try would only find nothing: a system call for nothing on every message. The
// asynchronous read then goes to the system once the event loop has word of new bytes.
#pragma once

#include <cstddef>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace tamberlode {

// How many operations in a row one copy loop may complete without a turn of the event loop.
class loop_turns {
 public:
  // Whether the next operation may try the socket at once; counts it if so.
  bool may_skip() noexcept {
    if (skipped_ == max_skipped) {
      skipped_ = 0;
      return false;
    }
    ++skipped_;
    return true;
  }

  // Whether the last read left bytes behind that a try would find.
  bool read_may_find_more() const noexcept { return read_filled_; }
  void note_read(std::size_t got, std::size_t room) noexcept { read_filled_ = got == room; }

 private:
  static constexpr int max_skipped = 16;
  int skipped_ = 0;
  // The first read of a connection is tried: bytes may be waiting from before it started.
  bool read_filled_ = true;
};

namespace detail {

inline bool not_ready(const boost::system::error_code& ec) noexcept {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// A tunnel can always be tried; a plain socket only in non-blocking mode.
template <class Stream>
concept tries_itself = requires(Stream& stream, boost::system::error_code& ec) {
  stream.read_some_now(boost::asio::mutable_buffer(), ec);
  stream.write_some_now(boost::asio::const_buffer(), ec);
};

template <class Stream>
bool can_try(Stream& stream) {
  if constexpr (tries_itself<Stream>) {
    return true;
  } else {
    return stream.non_blocking();
  }
}

template <class Stream>
std::size_t read_now(Stream& stream, boost::asio::mutable_buffer into,
                     boost::system::error_code& ec) {
  if constexpr (tries_itself<Stream>) {
    return stream.read_some_now(into, ec);
  } else {
    return stream.read_some(into, ec);
  }
}

template <class Stream>
std::size_t write_now(Stream& stream, boost::asio::const_buffer from,
                      boost::system::error_code& ec) {
  if constexpr (tries_itself<Stream>) {
    return stream.write_some_now(from, ec);
  } else {
    return stream.write_some(from, ec);
  }
}

}  // namespace detail

// Reads what is there, or waits for it. Completes like async_read_some.
template <class Stream>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_soon(
    Stream& stream, boost::asio::mutable_buffer into, loop_turns& turns) {
  if (turns.read_may_find_more() && detail::can_try(stream) && turns.may_skip()) {
    boost::system::error_code ec;
    const std::size_t n = detail::read_now(stream, into, ec);
    if (!detail::not_ready(ec)) {
      turns.note_read(n, into.size());
      co_return std::tuple(ec, n);
    }
  }
  auto [ec, n] =
      co_await stream.async_read_some(into, boost::asio::as_tuple(boost::asio::use_awaitable));
  turns.note_read(n, into.size());
  co_return std::tuple(ec, n);
}

// Writes all of bytes: at once as far as the stream takes them, then waiting for room for the
// rest (which starts with the bytes the last try could not finish, as a tunnel requires).
template <class Stream>
boost::asio::awaitable<boost::system::error_code> write_soon(
    Stream& stream, boost::asio::const_buffer bytes, loop_turns& turns) {
  if (detail::can_try(stream) && turns.may_skip()) {
    boost::system::error_code ec;
    while (bytes.size() > 0 && !ec) {
      bytes += detail::write_now(stream, bytes, ec);
    }
    if (!detail::not_ready(ec)) {
      co_return ec;
    }
  }
  auto [ec, written] = co_await boost::asio::async_write(
      stream, bytes, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

}  // namespace tamberlode
