// The client side of TLS toward an edge.
#include "edge/tls_client.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

#include "edge/ca_file.hpp"
#include "edge/dial_target.hpp"
#include "os/environment.hpp"
#include "os/system_roots.hpp"
#include "util/quote.hpp"

namespace tamberlode {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

constexpr const char* ca_file_variable = "TAMBERLODE_CA_FILE";

// ALPN wire form: one length-prefixed entry.
constexpr unsigned char alpn_wire[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The settings every dial shares. They never change, so they are made once: making a context
// is the dearest step of a dial with OpenSSL 3 (it looks up every cipher and digest), and
// forward dials once per connection. The context holds no trust and no sessions: each dial
// puts roots of its own on its connection, and nothing is ever resumed.
ssl::context& client_context() {
  static ssl::context context = [] {
    ssl::context made(ssl::context::tls_client);
    SSL_CTX* ctx = made.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Every dial makes a full handshake: nothing is cached or resumed.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // An edge that asks to renegotiate (TLS 1.2) is refused: the connection keeps the
    // parameters, certificate and peer that the handshake verified.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Idle tunnels give their record buffers back; forward may hold thousands of them.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_alpn_protos(ctx, alpn_wire, sizeof alpn_wire);
    return made;
  }();
  return context;
}

struct x509_store_deleter {
  void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using x509_store_ptr = std::unique_ptr<X509_STORE, x509_store_deleter>;

// The trusted roots of one dial: the CA file's certificates, read and parsed anew, or the
// system's.
result<x509_store_ptr> trust_roots() {
  const auto ca_file = env_value(ca_file_variable);
  if (!ca_file) {
    X509_STORE* shared = system_roots();
    X509_STORE_up_ref(shared);
    return x509_store_ptr(shared);
  }
  x509_store_ptr store(X509_STORE_new());
  auto certs = read_ca_file(*ca_file);
  if (!certs) {
    return certs.error();
  }
  for (const auto& cert : *certs) {
    X509_STORE_add_cert(store.get(), cert.get());
  }
  return store;
}

}  // namespace

result<tls_stream> make_tls_stream(const net::any_io_executor& executor) {
  auto roots = trust_roots();
  if (!roots) {
    return roots.error();
  }
  tls_stream stream(executor, client_context().native_handle());
  // These roots, and no others, verify this connection's peer.
  SSL_set0_verify_cert_store(stream.native_handle(), roots->release());
  return stream;
}

net::awaitable<result<void>> tls_handshake(tls_stream& stream, std::string_view preview_address) {
  SSL* ssl = stream.native_handle();
  const std::string name = tls_server_name(preview_address);
  const std::string what = "TLS handshake with " + name;

  boost::system::error_code not_ip;
  net::ip::make_address(name, not_ip);
  if (!not_ip) {
    // Server name indication carries host names only; an IP literal is checked against the
    // certificate's IP addresses.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) {
      co_return make_error(what + ": cannot check a certificate for " + quote(name));
    }
  } else {
    // The name must stand in the certificate's subjectAltName. The subject's common name is
    // never taken instead: it is free text that nobody checks for a DNS name's form.
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (name.find('\0') != std::string::npos || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
        SSL_set1_host(ssl, name.c_str()) != 1) {
      co_return make_error(what + ": cannot check a certificate for " + quote(name));
    }
  }

  auto [ec] = co_await stream.async_handshake(net::as_tuple(net::use_awaitable));
  if (ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      co_return make_error(
          what + ": certificate verify failed: " + X509_verify_cert_error_string(verify), ec);
    }
    co_return error::from_code(ec, what);
  }

  // The peer is verified, and nothing verifies it again (renegotiation is off): the roots of
  // this connection go now rather than stay for the hours a tunnel may be open.
  SSL_set0_verify_cert_store(ssl, nullptr);

  const unsigned char* chosen = nullptr;
  unsigned int chosen_length = 0;
  SSL_get0_alpn_selected(ssl, &chosen, &chosen_length);
  const std::string_view protocol(reinterpret_cast<const char*>(chosen), chosen_length);
  if (!protocol.empty() && protocol != edge_alpn) {
    co_return make_error(
        what + ": the edge chose the application protocol " + quote(protocol) + ", not http/1.1",
        boost::system::errc::make_error_code(boost::system::errc::protocol_error));
  }
  co_return result<void>{};
}

}  // namespace tamberlode
