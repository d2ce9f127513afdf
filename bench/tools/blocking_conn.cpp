// Plain and TLS blocking connections.
#include "blocking_conn.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "bench_wire.hpp"

namespace tamberlode::bench {

namespace {

// Reads errno, so it must be called before anything that could change errno, such as close.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Takes the oldest entry off OpenSSL's error queue for this thread; with an empty queue the text
// stays "unknown".
std::string tls_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

// Owns its socket: the destructor closes it, so each descriptor is closed once, with the
// connection object.
class plain_conn : public blocking_conn {
 public:
  explicit plain_conn(int fd) : fd_(fd) {}
  ~plain_conn() override { ::close(fd_); }

  std::size_t read_some(char* into, std::size_t size) override {
    for (;;) {
      const auto n = ::recv(fd_, into, size, 0);
      // A return of 0 is the peer's orderly close, passed on as the end of the stream.
      if (n >= 0) return static_cast<std::size_t>(n);
      // Interrupted calls are retried; any other error throws, including the timeout that
      // SO_RCVTIMEO from dial_tcp produces.
      if (errno != EINTR) throw failure(system_error("recv"));
    }
  }

  void write_all(const char* data, std::size_t size) override {
    while (size > 0) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
      // the process; the loop carries on after partial sends.
      const auto n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw failure(system_error("send"));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

class tls_conn : public blocking_conn {
 public:
  // Holds a reference to the shared context for as long as the SSL object made from it exists.
  tls_conn(int fd, std::shared_ptr<SSL_CTX> context) : fd_(fd), context_(std::move(context)) {
    ssl_ = SSL_new(context_.get());
    if (ssl_ == nullptr) throw failure(tls_error("SSL_new"));
    SSL_set_fd(ssl_, fd_);
  }
  ~tls_conn() override {
    SSL_free(ssl_);
    ::close(fd_);
  }

  void handshake(const std::string& host) {
    // The host goes out as SNI, and SSL_set1_host makes verification require a certificate for
    // that name, so with SSL_VERIFY_PEER a mismatch fails SSL_connect.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
    if (SSL_connect(ssl_) != 1) throw failure(tls_error("TLS handshake"));
  }

  // Sends the upgrade request and reads the answer's head; bytes behind it are kept.
  void upgrade(const destination& where) {
    // Needs the finished handshake, since it is written through TLS; the token travels as a bearer
    // credential.
    const std::string request = "GET /__qv/tcp?target=" + where.target +
                                " HTTP/1.1\r\nHost: " + where.host +
                                "\r\nUser-Agent: bench\r\nAuthorization: Bearer " + where.token +
                                "\r\nConnection: Upgrade\r\nUpgrade: tamberlode-tcp/1\r\n\r\n";
    write_all(request.data(), request.size());
    std::string head;
    char chunk[4096];
    std::size_t end = std::string::npos;
    // One read may hold the whole head and tunnel bytes behind it, so reading stops at the blank
    // line, not at a fixed size.
    while (end == std::string::npos) {
      const std::size_t n = raw_read(chunk, sizeof chunk);
      if (n == 0) throw failure("the edge closed before answering");
      head.append(chunk, n);
      end = head.find("\r\n\r\n");
    }
    // Only status 101 counts as success; any other answer throws with its first line, such as
    // "HTTP/1.1 403 Forbidden".
    if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
      throw failure("the edge refused: " + head.substr(0, head.find("\r\n")));
    }
    // Bytes after the blank line already belong to the tunnel, usually the service's greeting, and
    // must not be lost.
    ahead_ = head.substr(end + 4);
  }

  std::size_t read_some(char* into, std::size_t size) override {
    if (!ahead_.empty()) {
      // Buffered tunnel bytes are served before any new read: with 16 bytes ahead and size 4096,
      // 16 are returned and ahead_ empties.
      const std::size_t n = std::min(size, ahead_.size());
      std::memcpy(into, ahead_.data(), n);
      ahead_.erase(0, n);
      return n;
    }
    return raw_read(into, size);
  }

  void write_all(const char* data, std::size_t size) override {
    while (size > 0) {
      std::size_t written = 0;
      if (SSL_write_ex(ssl_, data, size, &written) != 1) throw failure(tls_error("SSL_write"));
      data += written;
      size -= written;
    }
  }

  std::string cipher() const override { return SSL_get_cipher_name(ssl_); }

 private:
  std::size_t raw_read(char* into, std::size_t size) {
    std::size_t n = 0;
    // Success returns the bytes read; on failure the reason decides between end of stream and an
    // error.
    if (SSL_read_ex(ssl_, into, size, &n) == 1) return n;
    const int reason = SSL_get_error(ssl_, 0);
    if (reason == SSL_ERROR_ZERO_RETURN) return 0;
    // A system-call failure with an empty error queue is a TCP close without a close_notify alert,
    // taken as the end of the stream.
    if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without alert
    throw failure(tls_error("SSL_read"));
  }

  int fd_;
  std::shared_ptr<SSL_CTX> context_;
  SSL* ssl_ = nullptr;
  std::string ahead_;
};

}  // namespace

void blocking_conn::read_exact(char* into, std::size_t size) {
  while (size > 0) {
    // A 0 before size bytes have arrived means the peer closed mid-message, which is an error
    // here.
    const std::size_t n = read_some(into, size);
    if (n == 0) throw failure("the connection ended early");
    into += n;
    size -= n;
  }
}

void blocking_conn::expect_greeting() {
  // Sized from the greeting's length; read_exact fills it whole, so a short greeting throws "ended
  // early" instead of a mismatch.
  char got[greeting.size()];
  read_exact(got, sizeof got);
  if (std::string_view(got, sizeof got) != greeting) throw failure("unexpected greeting");
}

std::shared_ptr<SSL_CTX> make_client_context(const std::string& ca_file) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) throw failure(tls_error("SSL_CTX_new"));
  // The shared_ptr takes ownership right after the null check, so a later throw still frees the
  // context.
  std::shared_ptr<SSL_CTX> owned(context, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // ALPN wire format: a length byte of 8, then the eight characters of the protocol name.
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(context, alpn, sizeof alpn);
  // Reads take whole runs of records per system call, so that this client is never what limits
  // a measurement of the edge.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 256 * 1024);
  // Only the given file is loaded; the system's default roots are not, so peers must chain to this
  // CA.
  if (SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr) != 1) {
    throw failure(tls_error("loading " + ca_file));
  }
  return owned;
}

int dial_tcp(const std::string& address) {
  // The last colon splits, so the port is the text after it and the host keeps any earlier colons.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) throw failure("not HOST:PORT: " + address);
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw failure("cannot resolve " + address);
  }
  // Only the first resolved address is tried; SOCK_CLOEXEC keeps the socket out of programs
  // started with exec.
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    throw failure(system_error("socket"));
  }
  const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (rc != 0) {
    // The message is built before close, which could overwrite errno.
    const std::string message = system_error("connect " + address);
    ::close(fd);
    throw failure(message);
  }
  // Interactive measurements must not be held back by the load generator itself.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A path that stalls fails its measurement instead of hanging the run.
  const timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// A plain address gives a plain socket; an edge gets TLS, then the upgrade, in that order. With no
// shared context, each call makes a new one from ca_file. The caller still reads the greeting.
std::unique_ptr<blocking_conn> dial(const destination& where, const std::shared_ptr<SSL_CTX>& tls) {
  const int fd = dial_tcp(where.address);
  if (!where.edge) return std::make_unique<plain_conn>(fd);
  auto conn = std::make_unique<tls_conn>(fd, tls ? tls : make_client_context(where.ca_file));
  conn->handshake(where.host);
  conn->upgrade(where);
  return conn;
}

}  // namespace tamberlode::bench
