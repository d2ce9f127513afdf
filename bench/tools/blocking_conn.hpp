// Blocking connections for the load generator: plain TCP to a port, or a bare TLS client
// that opens a tunnel through the test edge by itself (TLS handshake, upgrade request, 101),
// which measures the edge without the program in front of it.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/ssl.h>

namespace tamberlode::bench {

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a benchmark connects: a plain address, or the edge with what a tunnel needs.
struct destination {
  std::string address;  // HOST:PORT; with edge set, the edge's address
  bool edge = false;
  std::string ca_file;
  std::string host;  // the preview address the edge's certificate carries
  std::string token;
  std::string target;
};

class blocking_conn {
 public:
  virtual ~blocking_conn() = default;
  // Returns 0 at the end of the stream; throws on errors.
  virtual std::size_t read_some(char* into, std::size_t size) = 0;
  virtual void write_all(const char* data, std::size_t size) = 0;
  // The negotiated cipher, for the results ("" for plain TCP).
  virtual std::string cipher() const { return {}; }

  void read_exact(char* into, std::size_t size);
  // Reads the service's greeting and checks it.
  void expect_greeting();
};

// A client TLS context that verifies like the program does: only the CA file's roots.
std::shared_ptr<SSL_CTX> make_client_context(const std::string& ca_file);

int dial_tcp(const std::string& address);
std::unique_ptr<blocking_conn> dial(const destination& where,
                                    const std::shared_ptr<SSL_CTX>& tls = nullptr);

}  // namespace tamberlode::bench
