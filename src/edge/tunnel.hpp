// A tunnel through the edge: the upgrade exchange that opens it, and the connection handed
// back, which delivers the bytes that arrived behind the edge's answer before anything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "edge/tls_client.hpp"
#include "io/cancel_signal.hpp"
#include "store/signin.hpp"
#include "util/error.hpp"

namespace tamberlode {

// The whole upgrade exchange, writing the request and reading the answer, has this long.
inline constexpr std::chrono::seconds upgrade_time_limit{20};

// An open tunnel. Reads drain the answer's buffer first, then go to the TLS connection;
// writes go straight to it. One task may read while another writes, and close() from any
// task makes a pending read or write fail. It is an Asio AsyncStream, so the composed
// operations (async_read, async_write) work on it.
class read_conn {
 public:
  using executor_type = tls_stream::executor_type;

  read_conn(tls_stream stream, boost::beast::flat_buffer ahead)
      : stream_(std::move(stream)), ahead_(std::move(ahead)) {
    if (ahead_.size() == 0) {
      ahead_.shrink_to_fit();  // nothing came behind the answer: give its buffer back now
    }
  }

  executor_type get_executor() noexcept { return stream_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (ahead_.size() == 0) {
            stream_.async_read_some(into, std::move(handler));
            return;
          }
          const std::size_t n = take_ahead(into);
          boost::asio::post(get_executor(), boost::asio::append(std::move(handler),
                                                                boost::system::error_code(), n));
        },
        token, buffers);
  }

  // Reads what has arrived without waiting: would_block when nothing is there yet.
  template <class MutableBuffers>
  std::size_t read_some_now(const MutableBuffers& buffers, boost::system::error_code& ec) {
    if (ahead_.size() == 0) {
      return stream_.read_some_now(buffers, ec);
    }
    ec.clear();
    return take_ahead(buffers);
  }

  // Writes without waiting, as tls_stream::write_some_now.
  template <class ConstBuffers>
  std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return stream_.write_some_now(buffers, ec);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return stream_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Closes the TCP connection at once; pending reads and writes fail with operation_aborted.
  void close() noexcept;

  tls_stream& stream() noexcept { return stream_; }

 private:
  template <class MutableBuffers>
  std::size_t take_ahead(const MutableBuffers& into) {
    const std::size_t n = boost::asio::buffer_copy(into, ahead_.data());
    ahead_.consume(n);
    if (ahead_.size() == 0) {
      ahead_.shrink_to_fit();  // a tunnel may live for hours: give the answer's buffer back
    }
    return n;
  }

  tls_stream stream_;
  boost::beast::flat_buffer ahead_;
};

// Whether a read error on a tunnel is its orderly end: the edge's TLS closure, or the edge
// closing the TCP connection without one.
bool is_tunnel_end(const boost::system::error_code& ec) noexcept;

// Whether a read error on a tunnel means that bytes the edge sent were lost: the connection
// ended in the middle of a TLS record.
bool is_tunnel_cut(const boost::system::error_code& ec) noexcept;

// A read error on a tunnel that is not its orderly end, as the user reads it.
error tunnel_read_error(const boost::system::error_code& ec);

// Opens a tunnel to target through the sign-in's edge. The signal bounds only the dial; the
// upgrade exchange has its own limit. On failure every connection made on the way is closed.
// Errors: "could not reach <Host>: <cause>", "<target>: <refusal reason>", or the exchange's
// write or read error.
boost::asio::awaitable<result<read_conn>> open(const cancel_signal& cancel, std::string target,
                                               signin chosen);

}  // namespace tamberlode
