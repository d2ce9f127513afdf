// The TLS client stream: OpenSSL's socket callbacks and the mapping of its outcomes.
//
// OpenSSL reads and writes the socket through a small BIO of ours that calls the Asio
// socket's non-blocking read_some and write_some. Next to a plain socket BIO on the handle,
// that keeps Asio's error values (end of stream, reset, the Windows codes), sends without
// SIGPIPE, and fails with "bad descriptor" once the socket is closed, where a bare handle
// number could meanwhile belong to another connection.
//
// Every call into OpenSSL starts with a clear error queue and leaves it clear, so a failure
// is never blamed on what an earlier call left behind. Read and write may interleave on one
// connection: OpenSSL allows that from one thread, and a write left half sent (the socket was
// full) is retried with the same buffer by the same operation.
#include "edge/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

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

int socket_write(BIO* bio, const char* data, std::size_t size, std::size_t* done) {
  tls_core& core = *core_of(bio);
  BIO_clear_retry_flags(bio);
  boost::system::error_code ec;
  const std::size_t n = core.socket.write_some(net::buffer(data, size), ec);
  if (would_block(ec)) {
    BIO_set_retry_write(bio);
    return 0;
  }
  if (ec) {
    core.io_error = ec;
    return 0;
  }
  *done = n;
  return 1;
}

long socket_control(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:  // nothing is held back: every write went to the socket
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

tls_core::tls_core(const net::any_io_executor& executor, SSL_CTX* context)
    : socket(executor), ssl(SSL_new(context)) {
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
  // A write returns after each record, and its retry after a full socket may come from a
  // buffer that moved (a composed write's next slice starts at the same bytes).
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Take whatever the socket has in one read rather than a record's header and body apart.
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
  const int done = SSL_connect(ssl);
  if (done == 1) {
    return {};
  }
  return outcome(SSL_get_error(ssl, done));
}

tls_step tls_core::read(net::mutable_buffer into) {
  if (into.size() == 0) {
    return {};
  }
  io_error.clear();
  ERR_clear_error();
  std::size_t n = 0;
  if (SSL_read_ex(ssl, into.data(), into.size(), &n) == 1) {
    return {tls_wait::none, {}, n};
  }
  return outcome(SSL_get_error(ssl, 0));
}

tls_step tls_core::write(net::const_buffer from) {
  if (from.size() == 0) {
    return {};
  }
  io_error.clear();
  ERR_clear_error();
  std::size_t n = 0;
  if (SSL_write_ex(ssl, from.data(), from.size(), &n) == 1) {
    return {tls_wait::none, {}, n};
  }
  return outcome(SSL_get_error(ssl, 0));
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
    // TLS closure; before that, the stream was cut short.
    if (io_error == net::error::eof && (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0) {
      step.ec = net::ssl::error::stream_truncated;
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

tls_stream::tls_stream(const executor_type& executor, SSL_CTX* context)
    : core_(std::make_unique<detail::tls_core>(executor, context)) {}

}  // namespace tamberlode
