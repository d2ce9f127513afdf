// The test edge: TLS server, upgrade answer and byte bridge.
//
// Each accepted connection is one coroutine: TLS handshake, the request head read raw (so
// tests can assert its bytes), a decision from edge_rules, then either a scripted answer or
// a bridge of two copies to the service. Whichever side of the bridge ends first ends the
// pair: a service that closes gets a TLS closure sent to the client, a client that goes
// away gets the service connection closed.
#include "edge/test_edge.hpp"

#include <chrono>
#include <variant>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "edge/control_endpoint.hpp"
#include "edge/half_record.hpp"
#include "io/eager_io.hpp"

namespace tamberlode::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

// A completion token that returns errors as tuple elements instead of throwing, so each step
// checks its own error code.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t copy_buffer_size = 64 * 1024;
constexpr std::size_t max_head_size = 64 * 1024;
// How long close_cleanly waits for the client's TLS closure before closing anyway.
constexpr auto closure_wait = std::chrono::seconds(2);
constexpr auto reset_pause = std::chrono::milliseconds(200);

// Reads the behaviour through arg, the edge's atomic, because it runs during the handshake without
// the edge's mutex. alpn_none acknowledges nothing, and alpn_other picks "h2" whatever the client
// offered. Otherwise "http/1.1" is chosen, and only if the client offered it.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                const unsigned char* offered, unsigned int offered_length, void* arg) {
  static const unsigned char other[] = {'h', '2'};
  // Length-prefixed wire format, as SSL_select_next_proto expects: 8, then the eight bytes of
  // "http/1.1". In the alpn_other case, out carries the bare name.
  static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  switch (static_cast<std::atomic<edge_behaviour>*>(arg)->load()) {
    case edge_behaviour::alpn_none:
      return SSL_TLSEXT_ERR_NOACK;
    case edge_behaviour::alpn_other:
      *out = other;
      *out_length = sizeof other;
      return SSL_TLSEXT_ERR_OK;
    default:
      break;
  }
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, ours, sizeof ours, offered, offered_length) ==
      OPENSSL_NPN_NEGOTIATED) {
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Shared, so a connection that took this context keeps it after use_certificate installs another.
std::shared_ptr<ssl::context> make_server_context(const pem_pair& certificate,
                                                  std::atomic<edge_behaviour>* behaviour) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->use_certificate_chain(net::buffer(certificate.cert));
  context->use_private_key(net::buffer(certificate.key), ssl::context::pem);
  SSL_CTX_set_alpn_select_cb(context->native_handle(), select_alpn, behaviour);
  return context;
}

// Reads and discards until any error, the peer's orderly close included, so it returns only when
// the other side ends.
template <class Stream>
net::awaitable<void> drain(Stream& stream) {
  char sink[4096];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

net::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(use_tuple);
}

net::awaitable<void> tls_shutdown(tls_server_stream& stream) {
  co_await stream.async_shutdown(use_tuple);
}

// Sends the TLS closure (waiting briefly for the client's) and closes the connection.
net::awaitable<void> close_cleanly(tls_server_stream& stream) {
  // The || operator cancels whichever side has not finished, so a client that never returns the
  // closure costs at most closure_wait.
  co_await (tls_shutdown(stream) || sleep_for(closure_wait));
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

// The bridge copies as the program's forward does (eager_io), so that the edge costs no more
// per byte than the program in front of it.
net::awaitable<void> client_to_service(tls_server_stream& client, tcp::socket& service) {
  // Ends at the first failed read or failed write; write_soon reports a failure as a true result.
  std::vector<char> buffer(copy_buffer_size);
  loop_turns turns;
  for (;;) {
    auto [ec, n] = co_await read_soon(client, net::buffer(buffer), turns);
    if (ec) co_return;
    if (co_await write_soon(service, net::buffer(buffer.data(), n), turns)) co_return;
  }
}

// Returns true when the pair must end with a reset instead of a TLS closure.
net::awaitable<bool> service_to_client(tcp::socket& service, tls_server_stream& client,
                                       std::size_t reset_after) {
  // A reset_after of 0 means no reset.
  std::vector<char> buffer(copy_buffer_size);
  loop_turns turns;
  std::size_t sent = 0;
  for (;;) {
    auto [ec, n] = co_await read_soon(service, net::buffer(buffer), turns);
    if (ec) co_return false;
    // Cuts the last chunk so that exactly reset_after bytes reach the client. With reset_after
    // 100, sent 60 and a read of 64, only 40 are written and the result is true.
    const bool reset_now = reset_after != 0 && sent + n >= reset_after;
    if (reset_now) n = reset_after - sent;
    if (co_await write_soon(client, net::buffer(buffer.data(), n), turns)) co_return false;
    sent += n;
    if (reset_now) co_return true;
  }
}

// Ends the connection with a TCP reset instead of an orderly close.
void reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  // A zero linger makes the close send a reset and drop unsent data, instead of an orderly FIN.
  socket.set_option(tcp::socket::linger(true, 0), ignored);
  socket.close(ignored);
}

// With a cycle, connection number n takes cycle[n % size]: for {a, b}, connections 0, 1 and 2 get
// a, b and a. The single behaviour applies only when the cycle is empty.
edge_behaviour behaviour_of(const test_edge::settings& settings, std::size_t number) {
  return settings.cycle.empty() ? settings.behaviour
                                : settings.cycle[number % settings.cycle.size()];
}

answer_pace pace_of(const test_edge::settings& settings) {
  return {settings.trickle, settings.trickle_body_only};
}

// Counts a connection as live for as long as its handling runs.
class live_count {
 public:
  // Counting up on construction and down on destruction keeps live_ right on every co_return path
  // of serve.
  explicit live_count(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
  ~live_count() { --count_; }
  live_count(const live_count&) = delete;
  live_count& operator=(const live_count&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

// Asks the client for a renegotiation (a HelloRequest) and reads its reaction. A client that
// refuses makes the read fail, and OpenSSL answers with a fatal alert; true then. A client
// that renegotiates goes on waiting for the service, and this for the client, until one ends.
net::awaitable<bool> ask_to_renegotiate(tls_server_stream& stream) {
  // SSL_renegotiate only schedules the request; the handshake call below puts the HelloRequest on
  // the wire.
  SSL_renegotiate(stream.native_handle());
  auto [request_error] = co_await stream.async_handshake(use_tuple);  // sends the request
  if (request_error) co_return false;
  char byte = 0;
  auto [read_error, n] = co_await stream.async_read_some(net::buffer(&byte, 1), use_tuple);
  // True only when the read failed while the renegotiation was still pending, meaning the client
  // never completed it.
  co_return read_error&& SSL_renegotiate_pending(stream.native_handle()) == 1;
}

// Ends the connection without a TLS closure, between two records or inside one, and waits for
// the client to close its side.
net::awaitable<void> cut_connection(tls_server_stream& stream, bool inside_record) {
  if (inside_record) {
    co_await send_half_a_record(stream);
  }
  boost::system::error_code ignored;
  // Sends a FIN without a TLS closure; draining then keeps the socket open until the client closes
  // its side.
  stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
  co_await drain(stream.next_layer());
}

net::awaitable<bool> connect_service(tcp::socket& service, const service_address& address) {
  // Resolves the name, then tries each endpoint in turn. Any failure returns false, and the caller
  // then answers 502.
  tcp::resolver resolver(co_await net::this_coro::executor);
  auto [lookup_error, endpoints] =
      co_await resolver.async_resolve(address.host, std::to_string(address.port), use_tuple);
  if (lookup_error) co_return false;
  auto [connect_error, endpoint] = co_await net::async_connect(service, endpoints, use_tuple);
  if (connect_error) co_return false;
  boost::system::error_code ignored;
  // Nagle is turned off and non-blocking mode set before the bridge copies on this socket.
  service.set_option(tcp::no_delay(true), ignored);
  service.non_blocking(true, ignored);
  co_return true;
}

}  // namespace

struct edge_connection {
  // Accepts until the acceptor reports the operation aborted; any other accept error pauses 10 ms
  // and retries. Each connection gets the next number, which picks its behaviour from a cycle, and
  // runs detached on the edge's own thread.
  static net::awaitable<void> accept_loop(test_edge* edge) {
    for (;;) {
      auto [ec, socket] = co_await edge->acceptor_.async_accept(use_tuple);
      if (ec == net::error::operation_aborted) co_return;
      if (ec) {
        co_await sleep_for(std::chrono::milliseconds(10));  // out of descriptors: let some go
        continue;
      }
      const std::size_t number = edge->accepted_++;
      net::co_spawn(edge->io_, serve(edge, std::move(socket), number), net::detached);
    }
  }

  static net::awaitable<void> serve(test_edge* edge, tcp::socket socket, std::size_t number) {
    // Settings are copied once here, so the behaviour and certificate stay fixed for this
    // connection even if the test changes them meanwhile.
    const live_count live(edge->live_);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto settings = edge->snapshot();
    const edge_behaviour behaviour = behaviour_of(settings, number);
    // stall_before_tls reads raw bytes without ever answering the handshake, until the client
    // leaves.
    if (behaviour == edge_behaviour::stall_before_tls) {
      co_await drain(socket);
      co_return;
    }
    if (behaviour == edge_behaviour::reset_on_accept) {
      reset(socket);
      co_return;
    }
    if (behaviour == edge_behaviour::reset_in_tls) {
      // reset_in_tls reads one chunk of up to 512 bytes of the client's hello, then resets in the
      // middle of the handshake.
      char hello[512];
      co_await socket.async_read_some(net::buffer(hello), use_tuple);
      reset(socket);
      co_return;
    }
    const auto tls = settings.tls;  // kept alive with the connection
    tls_server_stream stream(std::move(socket), tls->native_handle(), tls_role::server);
    if (behaviour == edge_behaviour::renegotiate) {
      SSL_set_max_proto_version(stream.native_handle(), TLS1_2_VERSION);  // 1.3 has none
    }
    auto [handshake_error] = co_await stream.async_handshake(use_tuple);
    if (handshake_error) co_return;
    // One name is recorded for each completed handshake, empty when the client sent no SNI.
    const char* server_name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    edge->record_server_name(server_name != nullptr ? server_name : "");
    if (behaviour == edge_behaviour::stall_after_tls) {
      co_await drain(stream);
      co_return;
    }

    std::string received;
    // Reads until the blank line. A head over 64 KiB, or a client that closes first, ends the
    // connection without an answer. head_size counts through the final CRLFCRLF.
    auto [read_error, head_size] = co_await net::async_read_until(
        stream, net::dynamic_buffer(received, max_head_size), "\r\n\r\n", use_tuple);
    if (read_error) co_return;
    const std::string head = received.substr(0, head_size);
    const std::string early = received.substr(head_size);  // tunnel bytes sent with the request
    edge->record(head);
    // Taken again once the head arrives, so tokens, routes and answers scripted while the client
    // was connecting apply to this request. The behaviour stays as chosen at accept.
    settings = edge->snapshot();
    const answer_pace pace = pace_of(settings);

    if (behaviour == edge_behaviour::reset_after_request) {
      // Long enough that the client is waiting for the answer when the reset comes, however
      // slowly it runs (under Wine, a reset that comes before the read is read as an end).
      co_await sleep_for(reset_pause);
      reset(stream.next_layer());
      co_return;
    }
    if (behaviour == edge_behaviour::garbage_answer) {
      // garbage_answer replies before any parsing, so it answers every request the same way,
      // control requests included.
      co_await write_answer(stream, "NOT HTTP AT ALL\r\n\r\n", pace);
      co_await close_cleanly(stream);
      co_return;
    }

    // Only the head is parsed; any bytes read after it are already in early.
    http::request_parser<http::empty_body> parser;
    boost::system::error_code parse_error;
    parser.put(net::buffer(head), parse_error);
    if (parse_error || !parser.is_header_done()) {
      co_await net::async_write(stream, net::buffer(http_answer(400, "bad request\n")), use_tuple);
      co_await close_cleanly(stream);
      co_return;
    }
    const auto& request = parser.get();
    // Control-plane paths go to serve_control with the raw head and any bytes read past it. This
    // happens before the tunnel rules or the refuse behaviour are consulted.
    if (control_plane::handles(request.target())) {
      co_await serve_control(edge->control_, stream, head, early, pace);
      co_return;
    }
    auto decision =
        decide_tunnel(settings.rules, request.method_string(), request.target(),
                      request[http::field::authorization], request[http::field::upgrade]);
    // refuse overrides whatever decide_tunnel chose, a valid tunnel included.
    if (behaviour == edge_behaviour::refuse) {
      decision.answer = http_answer(403, "no access\n");
    }
    if (decision.answer) {
      // The TLS closure follows only when the whole answer was written.
      if (co_await write_answer(stream, *decision.answer, pace)) {
        co_await close_cleanly(stream);
      }
      co_return;
    }

    tcp::socket service(edge->io_);
    if (!co_await connect_service(service, decision.service)) {
      co_await net::async_write(stream, net::buffer(http_answer(502, "service unreachable\n")),
                                use_tuple);
      co_await close_cleanly(stream);
      co_return;
    }
    // Bytes set by send_with_answer follow the 101 directly, ahead of any bridged byte.
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: tamberlode-tcp/1\r\n"
        "\r\n" +
        settings.with_answer;
    if (!co_await write_answer(stream, answer, pace)) co_return;
    // Bytes the client sent right behind its request were read along with the head. They go to the
    // service first, so the stream reaches it in order.
    if (!early.empty()) {
      auto [early_error, sent] = co_await net::async_write(service, net::buffer(early), use_tuple);
      if (early_error) co_return;
    }

    // renegotiate and the two cut behaviours take the place of the bridge once the tunnel is open.
    if (behaviour == edge_behaviour::renegotiate) {
      if (co_await ask_to_renegotiate(stream)) ++edge->renegotiations_refused_;
      co_return;
    }
    if (behaviour == edge_behaviour::cut_inside_record ||
        behaviour == edge_behaviour::cut_between_records) {
      co_await cut_connection(stream, behaviour == edge_behaviour::cut_inside_record);
      co_return;
    }

    ++edge->open_tunnels_;
    // The || ends as soon as either direction finishes and cancels the other; the variant's index
    // tells which one finished.
    const auto ended = co_await (client_to_service(stream, service) ||
                                 service_to_client(service, stream, settings.reset_after));
    --edge->open_tunnels_;
    service.close(ignored);
    // Index 1 with true means the service side reached reset_after, so the client gets a reset.
    // Index 1 with false means the service ended, so the client gets a TLS closure. Index 0 means
    // the client side ended first, so its socket is only closed.
    if (ended.index() == 1 && std::get<1>(ended)) {
      stream.next_layer().set_option(tcp::socket::linger(true, 0), ignored);
      stream.next_layer().close(ignored);
    } else if (ended.index() == 1) {
      co_await close_cleanly(stream);
    } else {
      stream.next_layer().close(ignored);
    }
  }
};

// Tokens that the control plane approves or revokes reach the tunnel rules through these hooks.
test_edge::test_edge(const pem_pair& certificate, const std::string& host, unsigned short port)
    : acceptor_(io_),
      host_(host),
      control_({[this](const std::string& token) { accept_token(token); },
                [this](const std::string& token) { forget_token(token); }}) {
  // The context exists before the accept loop starts, so the first connection already has it.
  settings_.tls = make_server_context(certificate, &alpn_behaviour_);
  const tcp::endpoint endpoint(net::ip::make_address(host), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  // Port 0 binds a free port; the port actually chosen is read back here for address().
  port_ = acceptor_.local_endpoint().port();
  net::co_spawn(io_, edge_connection::accept_loop(this), net::detached);
  // All connection coroutines run on this one thread. The public setters lock mutex_ because tests
  // call them from other threads.
  thread_ = std::thread([this] { io_.run(); });
}

test_edge::~test_edge() {
  // Stopping the context abandons connections in progress; join waits for the thread to finish
  // before members are destroyed.
  io_.stop();
  thread_.join();
}

std::string test_edge::address() const {
  // An IPv6 host is bracketed: host "::1" with port 4433 gives "[::1]:4433".
  const bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void test_edge::accept_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  settings_.rules.tokens.insert(token);
}

void test_edge::forget_tokens() {
  std::lock_guard lock(mutex_);
  settings_.rules.tokens.clear();
}

void test_edge::forget_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  settings_.rules.tokens.erase(token);
}

void test_edge::route(const std::string& target, const std::string& host, unsigned short port) {
  std::lock_guard lock(mutex_);
  settings_.rules.routes[target] = service_address{host, port};
}

// Stored as a raw answer for the target, so it acts exactly like answer_raw.
void test_edge::refuse(const std::string& target, unsigned status, const std::string& body) {
  answer_raw(target, http_answer(status, body));
}

void test_edge::refuse_all(unsigned status, const std::string& body) {
  std::lock_guard lock(mutex_);
  // Applies to every tunnel request with a known token, ahead of per-target answers and routes.
  settings_.rules.answer_all = http_answer(status, body);
}

void test_edge::answer_raw(const std::string& target, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  settings_.rules.answers[target] = bytes;
}

void test_edge::set_behaviour(edge_behaviour behaviour) {
  std::lock_guard lock(mutex_);
  settings_.behaviour = behaviour;
  // The ALPN callback reads this atomic copy, so behaviours set by cycle_behaviours never reach
  // ALPN.
  alpn_behaviour_ = behaviour;
}

void test_edge::cycle_behaviours(std::vector<edge_behaviour> behaviours) {
  std::lock_guard lock(mutex_);
  // An empty vector turns cycling off again.
  settings_.cycle = std::move(behaviours);
}

void test_edge::trickle_answers(std::chrono::milliseconds interval, bool body_only) {
  std::lock_guard lock(mutex_);
  settings_.trickle = interval;
  settings_.trickle_body_only = body_only;
}

void test_edge::send_with_answer(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  settings_.with_answer = bytes;
}

void test_edge::reset_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  settings_.reset_after = bytes;
}

void test_edge::use_certificate(const pem_pair& certificate) {
  // The new context is built outside the lock, and only connections accepted later use it.
  auto context = make_server_context(certificate, &alpn_behaviour_);
  std::lock_guard lock(mutex_);
  settings_.tls = std::move(context);
}

std::vector<std::string> test_edge::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> test_edge::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

void test_edge::record_server_name(std::string name) {
  std::lock_guard lock(mutex_);
  server_names_.push_back(std::move(name));
}

// Returns a copy, so a connection can use the settings without holding the lock.
test_edge::settings test_edge::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void test_edge::record(std::string head) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(head));
}

}  // namespace tamberlode::test
