// The TLS stream: OpenSSL's socket callbacks, the batching of records and the mapping of
// OpenSSL's outcomes.
//
// OpenSSL reads the socket through a small BIO of ours that calls the Asio socket's
// non-blocking read_some, reading ahead as much as four records at a time. The records it
// writes go into a buffer of ours, and each operation hands that buffer to the socket in one
// write_some once OpenSSL is done: a 64 KiB write costs one system call instead of four. Next to
// a plain socket BIO on the handle, that keeps Asio's error values (end of stream, reset, the
// Windows codes), sends without SIGPIPE, and fails with "bad descriptor" once the socket is
// closed, where a bare handle number could meanwhile belong to another connection.
//
// Every call into OpenSSL starts with a clear error queue and leaves it clear, so a failure
// is never blamed on what an earlier call left behind. Read and write may interleave on one
// connection: OpenSSL allows that from one thread, and records made during a read (an alert,
// an answer to a key update) join the same buffer, so records leave in the order they were
// made.
#include "edge/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <new>

namespace tamberlode {

namespace net = boost::asio;

namespace detail {

namespace {

tls_core* core_of(BIO* bio) { return static_cast<tls_core*>(BIO_get_data(bio)); }

bool would_block(const boost::system::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again;
}

int socket_read(BIO* bio, char* data, std::size_t size, std::size_t* done) {
  tls_core& core = *core_of(bio);
  BIO_clear_retry_flags(bio);
  boost::system::error_code ec;
  const std::size_t n = core.socket.read_some(net::buffer(data, size), ec);
  core.socket_emptied = would_block(ec) || (!ec && n < size);
  if (would_block(ec)) {
    BIO_set_retry_read(bio);
    return 0;
  }
  if (ec) {
    core.io_error = ec;
    return 0;
  }
  *done = n;
  return 1;
}

// Collects the records; the operation that made them sends them.
int socket_write(BIO* bio, const char* data, std::size_t size, std::size_t* done) {
  tls_core& core = *core_of(bio);
  BIO_clear_retry_flags(bio);
  try {
    core.out.insert(core.out.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    core.io_error = net::error::no_memory;
    return 0;
  }
  *done = size;
  return 1;
}

long socket_control(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:  // the operation under way sends what was collected
      return 1;
    case BIO_CTRL_EOF:
      return core_of(bio)->io_error == net::error::eof ? 1 : 0;
    default:
      return 0;
  }
}

int socket_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tamberlode asio socket");
    if (made == nullptr) {
      throw std::bad_alloc();
    }
    BIO_meth_set_read_ex(made, socket_read);
    BIO_meth_set_write_ex(made, socket_write);
    BIO_meth_set_ctrl(made, socket_control);
    BIO_meth_set_create(made, socket_create);
    return made;
  }();
  return method;
}

}  // namespace

// While bulk flows, a read takes up to this much from the socket at once: four whole records
// with their headers and the cipher's overhead. Otherwise OpenSSL's one-record buffer does:
// thousands of connections opening at once would leave the heap holding the large ones.
constexpr std::size_t read_ahead_size = 4 * (16384 + 512);
constexpr std::size_t bulk_read = 16384;

// More than a record's header, padding and authentication tag take, whatever the cipher.
constexpr std::size_t record_overhead = 256;

// The batch buffer's storage is kept between operations only while it is small, so that an
// idle connection does not hold a bulk transfer's 64 KiB.
constexpr std::size_t kept_out_capacity = 4096;

tls_core::tls_core(net::ip::tcp::socket connected, SSL_CTX* context, tls_role role)
    : socket(std::move(connected)), ssl(SSL_new(context)) {
  BIO* bio = ssl != nullptr ? BIO_new(socket_method()) : nullptr;
  if (bio == nullptr) {
    const boost::system::error_code ec(static_cast<int>(ERR_get_error()),
                                       net::error::get_ssl_category());
    ERR_clear_error();
    SSL_free(ssl);
    throw boost::system::system_error(ec, "tls_stream");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);
  if (role == tls_role::server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  // Each SSL_write call makes one record, so that a batch is cut at record boundaries and its
  // caller's buffer may move between calls.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_read_ahead(ssl, 1);
}

tls_core::~tls_core() { SSL_free(ssl); }

tls_step tls_core::handshake() {
  if (!socket.non_blocking()) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);  // from here on, OpenSSL's calls never wait
    if (ec) {
      return {tls_wait::none, ec, 0};
    }
  }
  io_error.clear();
  ERR_clear_error();
  const int done = SSL_do_handshake(ssl);
  return after_sending(done == 1 ? tls_step{} : outcome(SSL_get_error(ssl, done)));
}

tls_step tls_core::read(net::mutable_buffer into) {
  if (read_held_) {
    const tls_step held = *read_held_;
    read_held_.reset();
    return held;
  }
  if (into.size() == 0) {
    return {};
  }
  io_error.clear();
  ERR_clear_error();
  auto* const data = static_cast<char*>(into.data());
  std::size_t total = 0;
  for (;;) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl, data + total, into.size() - total, &n) == 1) {
      total += n;
      // Further records already read ahead are taken too; the socket is read once per call.
      if (total == into.size() || SSL_has_pending(ssl) == 0) {
        break;
      }
      continue;
    }
    const tls_step step = outcome(SSL_get_error(ssl, 0));
    if (total == 0) {
      // Whatever OpenSSL answered while reading goes out now if the socket has room, or with
      // the next operation that sends.
      send_out();
      if (step.wait == tls_wait::read) {
        // Nothing to read: the connection may idle for long. A message after the handshake
        // (a session ticket, a key update) sets up OpenSSL's write buffer as well as its read
        // buffer, and SSL_MODE_RELEASE_BUFFERS gives the write buffer back only after the next
        // write: until then every idle tunnel would hold 16 KiB. Both go back now if empty.
        SSL_free_buffers(ssl);
      }
      return step;
    }
    if (step.wait == tls_wait::none) {
      read_held_ = step;
    }
    break;
  }
  // The buffer size counts from OpenSSL's next allocation of it, which comes once the current
  // one is empty (SSL_MODE_RELEASE_BUFFERS).
  if (const bool bulk = total >= bulk_read; bulk != reading_ahead_) {
    SSL_set_default_read_buffer_len(ssl, bulk ? read_ahead_size : 0);
    reading_ahead_ = bulk;
  }
  send_out();
  return {tls_wait::none, {}, total};
}

bool tls_core::read_would_wait() const noexcept {
  // OpenSSL reads ahead: it asks the socket for all it has room for, so a short read means
  // the socket had nothing more, and any record it got whole or in part stays pending.
  return socket_emptied && !read_held_ && out.empty() && SSL_has_pending(ssl) == 0;
}

tls_step tls_core::write(net::const_buffer from) {
  if (!write_taken_) {
    if (from.size() == 0) {
      return {};
    }
    // Records left over by a read go first.
    if (const tls_step earlier = send_out(); earlier.wait != tls_wait::none || earlier.ec) {
      return earlier;
    }
    io_error.clear();
    ERR_clear_error();
    const auto* const data = static_cast<const char*>(from.data());
    const std::size_t batch = std::min(from.size(), tls_stream::max_batch);
    // Room for the whole batch at once: growing by doubling would copy it over and over.
    out.reserve(out.size() + batch + (batch / 16384 + 1) * record_overhead);
    std::size_t taken = 0;
    while (taken < batch) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl, data + taken, batch - taken, &n) != 1) {
        if (taken == 0) {
          return after_sending(outcome(SSL_get_error(ssl, 0)));
        }
        ERR_clear_error();  // the next write meets the same failure
        break;
      }
      taken += n;
    }
    write_taken_ = taken;
  }
  const tls_step sent = send_out();
  if (sent.wait != tls_wait::none) {
    return sent;
  }
  const std::size_t taken = *write_taken_;
  write_taken_.reset();
  if (sent.ec) {
    return sent;
  }
  return {tls_wait::none, {}, taken};
}

tls_step tls_core::shutdown() {
  io_error.clear();
  ERR_clear_error();
  int done = SSL_shutdown(ssl);
  if (done == 0) {
    done = SSL_shutdown(ssl);  // ours is made: now wait for the peer's
  }
  return after_sending(done == 1 ? tls_step{} : outcome(SSL_get_error(ssl, done)));
}

tls_step tls_core::send_out() {
  while (out_sent < out.size()) {
    boost::system::error_code ec;
    const std::size_t n =
        socket.write_some(net::buffer(out.data() + out_sent, out.size() - out_sent), ec);
    if (would_block(ec)) {
      return {tls_wait::write, {}, 0};
    }
    if (ec) {
      return {tls_wait::none, ec, 0};
    }
    out_sent += n;
  }
  out_sent = 0;
  if (out.capacity() > kept_out_capacity) {
    std::vector<char>().swap(out);
  } else {
    out.clear();
  }
  return {};
}

tls_step tls_core::after_sending(tls_step step) {
  const tls_step sent = send_out();
  if (step.ec) {
    return step;  // OpenSSL's failure names the cause; an alert left unsent changes nothing
  }
  if (sent.wait != tls_wait::none || sent.ec) {
    return sent;
  }
  return step;
}

tls_step tls_core::outcome(int ssl_error) {
  tls_step step;
  const unsigned long first = ERR_peek_error();
  const bool cut_short = ERR_GET_LIB(first) == ERR_LIB_SSL &&
                         ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  if (ssl_error == SSL_ERROR_WANT_READ) {
    step.wait = tls_wait::read;
  } else if (ssl_error == SSL_ERROR_WANT_WRITE) {
    step.wait = tls_wait::write;
  } else if (ssl_error == SSL_ERROR_ZERO_RETURN) {
    step.ec = net::error::eof;  // the peer's TLS closure
  } else if (io_error && (first == 0 || cut_short)) {
    // The socket failed under OpenSSL. Its end is the connection's end only after the peer's
    // TLS closure; before that, the stream was cut short. Cut between two records, it is the
    // end without a closure that many servers make; cut inside one (bytes of it are still
    // waiting for the rest), whatever that record carried is lost, and that is an error.
    if (io_error == net::error::eof && (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0) {
      step.ec = SSL_has_pending(ssl) == 1 ? tls_stream::cut_inside_record()
                                          : net::ssl::error::stream_truncated;
    } else {
      step.ec = io_error;
    }
  } else if (first != 0) {
    step.ec = boost::system::error_code(static_cast<int>(first), net::error::get_ssl_category());
  } else if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_SSL) {
    step.ec = net::ssl::error::unspecified_system_error;
  } else {
    step.ec = net::ssl::error::unexpected_result;
  }
  ERR_clear_error();
  return step;
}

}  // namespace detail

boost::system::error_code tls_stream::cut_inside_record() noexcept {
  // OpenSSL's own report of it, in the category of the TLS layer's other errors.
  return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING)),
          net::error::get_ssl_category()};
}

tls_stream::tls_stream(const executor_type& executor, SSL_CTX* context)
    : tls_stream(next_layer_type(executor), context, tls_role::client) {}

tls_stream::tls_stream(next_layer_type socket, SSL_CTX* context, tls_role role)
    : core_(std::make_unique<detail::tls_core>(std::move(socket), context, role)) {}

}  // namespace tamberlode
