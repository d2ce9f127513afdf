// Standard input or output as one end of a tunnel's copy. A descriptor the system can wait on
// (pipe, socket, terminal) is driven by the io_context; any other (regular file, /dev/null)
// by plain blocking calls, which never wait for long on such files. On Windows, where neither
// a console nor an anonymous pipe can be waited on, a thread of the stream's own makes the
// blocking calls and hands each outcome back to the io_context.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

namespace tamberlode {

namespace detail {
// What each system's half keeps for a stream (std_stream_posix.cpp, std_stream_win32.cpp).
struct std_stream_state;
}  // namespace detail

class std_stream {
 public:
  std_stream(const boost::asio::any_io_executor& executor, int fd);
  // Gives the descriptor back as it found it: never closed, and its status flags never changed
  // at all (they are shared with whatever started the program, a shell among them, and a
  // signal may end the program before anything could restore them). A blocking call still
  // under way (a read of standard input, at the end of connect) is left to finish alone.
  ~std_stream();
  std_stream(const std_stream&) = delete;
  std_stream& operator=(const std_stream&) = delete;

  // Reads what is there, at least one byte; the end of input is error::eof.
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer buffer);
  // Writes all of it, or fails.
  boost::asio::awaitable<boost::system::error_code> write_all(boost::asio::const_buffer buffer);

 private:
  std::unique_ptr<detail::std_stream_state> state_;
};

}  // namespace tamberlode
