// The control plane on a TLS connection of the test edge.
#include "edge/control_endpoint.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace tamberlode::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace net::experimental::awaitable_operators;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so each failure below
// is checked by hand.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// 1 << 20 is 1048576 bytes; a larger Content-Length closes the connection without an answer.
constexpr std::size_t max_body_size = 1 << 20;
constexpr auto closure_wait = std::chrono::seconds(2);

net::awaitable<void> pause(std::chrono::steady_clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(use_tuple);
}

net::awaitable<void> shutdown_tls(tls_server_stream& stream) {
  co_await stream.async_shutdown(use_tuple);
}

// Closes the socket without a TLS close_notify, and any error from close is discarded.
void close_tcp(tls_server_stream& stream) {
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

}  // namespace

net::awaitable<bool> write_answer(tls_server_stream& stream, std::string_view bytes,
                                  answer_pace pace) {
  std::size_t at_once = bytes.size();
  // With a nonzero interval, at_once is the head length up to and including the blank line when
  // body_only is set and a blank line exists; otherwise it is 0 and every byte trickles. Example:
  // "HTTP/1.1 200 OK\r\n\r\n{}" gives head_end 15 and at_once 19, then "{" and "}" each go out
  // after one interval.
  if (pace.interval.count() > 0) {
    const auto head_end = bytes.find("\r\n\r\n");
    at_once = pace.body_only && head_end != std::string_view::npos ? head_end + 4 : 0;
  }
  if (at_once > 0) {
    auto [ec, n] =
        co_await net::async_write(stream, net::buffer(bytes.substr(0, at_once)), use_tuple);
    if (ec) co_return false;
  }
  for (std::size_t i = at_once; i < bytes.size(); ++i) {
    co_await pause(pace.interval);
    auto [ec, n] = co_await net::async_write(stream, net::buffer(bytes.substr(i, 1)), use_tuple);
    if (ec) co_return false;
  }
  co_return true;
}

net::awaitable<void> serve_control(control_plane& plane, tls_server_stream& stream,
                                   std::string head, std::string early, answer_pace pace) {
  http::request_parser<http::empty_body> parser;
  boost::system::error_code parse_error;
  // The head is parsed in one call; a malformed or incomplete head closes the connection without
  // an answer.
  parser.put(net::buffer(head), parse_error);
  if (parse_error || !parser.is_header_done()) {
    close_tcp(stream);
    co_return;
  }
  const auto& message = parser.get();
  control_request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.host = std::string(message[http::field::host]);
  request.authorization = std::string(message[http::field::authorization]);
  // A request without Content-Length is taken to have an empty body.
  const std::size_t length = parser.content_length().value_or(0);
  if (length > max_body_size) {
    close_tcp(stream);
    co_return;
  }
  // The bytes that arrived behind the head may already hold part or all of the body; only the
  // missing tail is read.
  request.body = std::move(early);
  if (request.body.size() < length) {
    const std::size_t have = request.body.size();
    request.body.resize(length);
    auto [read_error, n] = co_await net::async_read(
        stream, net::buffer(request.body.data() + have, length - have), use_tuple);
    if (read_error) {
      close_tcp(stream);
      co_return;
    }
  }
  // Trims any early bytes beyond Content-Length, so bytes of a pipelined next request are dropped.
  request.body.resize(length);
  request.raw = head + request.body;

  const control_response response = plane.handle(request);
  // The plane's delay comes first, so a dropped answer closes only after the delay.
  if (response.delay.count() > 0) co_await pause(response.delay);
  if (response.drop) {
    close_tcp(stream);
    co_return;
  }
  if (co_await write_answer(stream, response.bytes, pace)) {
    // The TLS shutdown races a two-second timer, so a client that never answers close_notify
    // cannot hold the coroutine. The socket is closed afterwards in every case, including a failed
    // write.
    co_await (shutdown_tls(stream) || pause(closure_wait));
  }
  close_tcp(stream);
}

}  // namespace tamberlode::test
