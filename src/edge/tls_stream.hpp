// A TLS connection over a TCP socket in which OpenSSL reads the socket itself and its records
// go out in batches: no staging buffers and no buffer pair, so an idle connection holds only
// OpenSSL's state, and bulk costs one system call per several records.
#pragma once

#include <openssl/types.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamberlode {

enum class tls_role { client, server };

namespace detail {

enum class tls_wait { none, read, write };

// What one call into OpenSSL came to: done (with an error or a byte count), or to be tried
// again once the socket is ready the way it names.
struct tls_step {
  tls_wait wait = tls_wait::none;
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

// The socket and the TLS connection on it. It stays at one address for its whole life, since
// OpenSSL's socket callbacks point at it; the stream that owns it can still move.
struct tls_core {
  tls_core(boost::asio::ip::tcp::socket socket, SSL_CTX* context, tls_role role);
  ~tls_core();
  tls_core(const tls_core&) = delete;
  tls_core& operator=(const tls_core&) = delete;

  tls_step handshake();
  tls_step read(boost::asio::mutable_buffer into);
  // Whether a read now could only learn that nothing has come: OpenSSL holds no byte of the
  // peer's and its last read of the socket emptied it. A read then waits for the socket first
  // and saves a system call that would find nothing; bytes that came since wake the wait.
  bool read_would_wait() const noexcept;
  tls_step write(boost::asio::const_buffer from);
  tls_step shutdown();

  boost::asio::ip::tcp::socket socket;
  SSL* ssl = nullptr;
  // The socket error that OpenSSL's last call met, if any: it names the cause better than
  // OpenSSL's own report of a failed read or write.
  boost::system::error_code io_error;
  // Records OpenSSL has made and the socket has not taken yet, from the first unsent byte on.
  std::vector<char> out;
  std::size_t out_sent = 0;
  // Whether OpenSSL's last read of the socket got less than it asked for (or nothing).
  bool socket_emptied = false;

 private:
  tls_step outcome(int ssl_error);
  // Hands the made records to the socket: done, a wait for room, or the socket's error.
  tls_step send_out();
  // The outcome of a call that may have made records: they are sent before it counts.
  tls_step after_sending(tls_step step);

  // Bytes of the current write taken into records that are not all sent yet: a write is
  // over only once its records are out, so none linger between operations.
  std::optional<std::size_t> write_taken_;
  // A read that got bytes and then met an error returns the bytes; the error waits here for
  // the next read.
  std::optional<tls_step> read_held_;
  // Whether reads take several records from the socket at once (while bulk flows).
  bool reading_ahead_ = false;
};

// One operation: call OpenSSL, wait for the socket when it asks, call again. A result that is
// there at once is still delivered through the executor, never inside the initiating call.
template <class Call, bool with_bytes, bool is_read = false>
class tls_op {
 public:
  tls_op(tls_core& core, Call call) : core_(core), call_(std::move(call)) {}

  template <class Self>
  void operator()(Self& self, boost::system::error_code wait_error = {}) {
    if (state_ == state::finishing) {
      return finish(self);
    }
    if (state_ == state::waiting) {
      // A close ends the wait with an error that differs between platforms (or finds the
      // wait already over): either way the operation is aborted, as the stream promises.
      if (!core_.socket.is_open()) {
        step_ = {tls_wait::none, boost::asio::error::operation_aborted, 0};
        return finish(self);
      }
      if (wait_error) {
        step_ = {tls_wait::none, wait_error, 0};
        return finish(self);
      }
    }
    if constexpr (is_read) {
      if (state_ == state::starting && core_.read_would_wait()) {
        step_ = {tls_wait::read, {}, 0};
        state_ = state::waiting;
        core_.socket.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(self));
        return;
      }
    }
    step_ = call_();
    if (step_.wait != tls_wait::none) {
      state_ = state::waiting;
      core_.socket.async_wait(step_.wait == tls_wait::read
                                  ? boost::asio::ip::tcp::socket::wait_read
                                  : boost::asio::ip::tcp::socket::wait_write,
                              std::move(self));
      return;
    }
    if (state_ == state::starting) {
      state_ = state::finishing;
      boost::asio::post(std::move(self));
      return;
    }
    finish(self);
  }

 private:
  enum class state { starting, waiting, finishing };

  template <class Self>
  void finish(Self& self) {
    if constexpr (with_bytes) {
      self.complete(step_.ec, step_.ec ? 0 : step_.bytes);
    } else {
      self.complete(step_.ec);
    }
  }

  tls_core& core_;
  Call call_;
  state state_ = state::starting;
  tls_step step_;
};

template <class Buffer, class Buffers>
Buffer first_nonempty(const Buffers& buffers) {
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers); ++it) {
    Buffer buffer(*it);
    if (buffer.size() != 0) {
      return buffer;
    }
  }
  return Buffer();
}

}  // namespace detail

// A TLS stream: an Asio AsyncReadStream and AsyncWriteStream after async_handshake. One task
// may read while another writes. Each read or write moves at most max_batch bytes of the first
// non-empty buffer of the sequence; a write completes once its records are in the socket, so
// nothing piles up inside. Closing the socket (close(), or next_layer().close()) makes pending
// operations fail with operation_aborted.
//
// Errors: a TLS closure by the peer reads as boost::asio::error::eof, a TCP close without one
// between two records as boost::asio::ssl::error::stream_truncated, a TCP close inside a
// record as OpenSSL's "unexpected eof while reading" in the asio ssl category, a failed TLS
// check or message as the TLS library's code in that category, and a socket failure as the
// socket's error.
class tls_stream {
 public:
  // The error of a read that met the end of the TCP connection inside a TLS record.
  static boost::system::error_code cut_inside_record() noexcept;

  using executor_type = boost::asio::any_io_executor;
  using next_layer_type = boost::asio::ip::tcp::socket;
  using lowest_layer_type = next_layer_type::lowest_layer_type;

  // Four records' worth: enough that bulk costs few system calls, little enough that a
  // batch's buffer stays small.
  static constexpr std::size_t max_batch = 4 * 16384;

  // A client stream over a new, unopened socket, with a connection made from context (the
  // stream holds its own reference to it).
  tls_stream(const executor_type& executor, SSL_CTX* context);
  // A stream over a connected socket, on the side role names.
  tls_stream(next_layer_type socket, SSL_CTX* context, tls_role role);

  executor_type get_executor() noexcept { return core_->socket.get_executor(); }
  SSL* native_handle() noexcept { return core_->ssl; }
  next_layer_type& next_layer() noexcept { return core_->socket; }
  lowest_layer_type& lowest_layer() noexcept { return core_->socket.lowest_layer(); }

  // Closes the TCP connection at once, without a TLS closure: pending operations fail with
  // operation_aborted, and nothing waits on a stalled peer.
  void close() noexcept {
    boost::system::error_code ignored;
    core_->socket.close(ignored);
  }

  // The handshake of the stream's role, on a connected socket. Completes with (error_code).
  template <class Token>
  auto async_handshake(Token&& token) {
    return start<false>([&core = *core_] { return core.handshake(); }, token);
  }

  // Sends the TLS closure and waits for the peer's (or the end of the connection). Completes
  // with (error_code).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return start<false>([&core = *core_] { return core.shutdown(); }, token);
  }

  // Reads what has arrived, without waiting and without a turn of the event loop: the bytes,
  // an error, or would_block when nothing is there yet (then async_read_some waits for it).
  template <class MutableBuffers>
  std::size_t read_some_now(const MutableBuffers& buffers, boost::system::error_code& ec) {
    return settled(core_->read(detail::first_nonempty<boost::asio::mutable_buffer>(buffers)), ec);
  }

  // Writes without waiting: the bytes taken, an error, or would_block. After would_block the
  // next write must offer the same bytes: records already made of them may still be on their
  // way out, and that write finishes sending them.
  template <class ConstBuffers>
  std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return settled(core_->write(detail::first_nonempty<boost::asio::const_buffer>(buffers)), ec);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    const auto into = detail::first_nonempty<boost::asio::mutable_buffer>(buffers);
    return start<true, true>([&core = *core_, into] { return core.read(into); }, token);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    const auto from = detail::first_nonempty<boost::asio::const_buffer>(buffers);
    return start<true>([&core = *core_, from] { return core.write(from); }, token);
  }

 private:
  // Runs call as one operation (see tls_op), completing with (error_code) or, with_bytes,
  // (error_code, std::size_t).
  template <bool with_bytes, bool is_read = false, class Call, class Token>
  auto start(Call call, Token& token) {
    using signature = std::conditional_t<with_bytes, void(boost::system::error_code, std::size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, signature>(
        detail::tls_op<Call, with_bytes, is_read>(*core_, std::move(call)), token, core_->socket);
  }

  // A step that did not wait, as a byte count and an error; one that would wait, as would_block.
  static std::size_t settled(const detail::tls_step& step, boost::system::error_code& ec) {
    if (step.wait != detail::tls_wait::none) {
      ec = boost::asio::error::would_block;
      return 0;
    }
    ec = step.ec;
    return step.ec ? 0 : step.bytes;
  }

  std::unique_ptr<detail::tls_core> core_;
};

}  // namespace tamberlode
