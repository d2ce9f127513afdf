// The control calls: forming the requests, judging the answers, and the exchange over a fresh
// connection from the edge dialer.
//
// Every exchange runs next to a watcher. The watcher waits for the caller's signal or the
// call's time limit; whichever comes first fires the stop signal (which aborts a dial in
// progress) and closes the connection (which makes a pending write or read fail at once). The
// exchange keeps what it has read so far, so a body cut short is still handed on. Both sides
// are done before the call returns, and the connection is closed on every way out.
#include "edge/control_call.hpp"

#include <sstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "edge/body_prefix.hpp"
#include "edge/dial_edge.hpp"
#include "edge/upgrade_request.hpp"
#include "util/json_text.hpp"
#include "util/version.hpp"

namespace tamberlode {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Room for an answer head of the parser's size limit plus what arrives with it; this bounds
// how far reading runs ahead of the body bytes that are used.
constexpr std::size_t read_buffer_limit = 16384;
// Informational answers (100 Continue and the like) skipped before the real one.
constexpr int informational_answers_limit = 5;

enum class stop_reason { none, timed_out, cancelled };

struct answer {
  unsigned status = 0;
  std::string body;
};

// Only bodies that are read are kept; the revoke answer's is never read.
enum class body_reading { read, skip };

template <class Body>
std::string wire_bytes(const http::request<Body>& request) {
  std::ostringstream out;
  out << request;
  return out.str();
}

std::string request_url(std::string_view host, std::string_view path) {
  std::string url = "https://";
  url.append(host).append(path);
  return url;
}

// Dial, send, and read the answer: the head, and for body_reading::read the body too.
// `connection` is where the watcher finds the stream to close.
net::awaitable<result<answer>> talk(const cancel_signal& stop, const std::string& preview_address,
                                    const std::string& edge_address, const std::string& request,
                                    body_reading reading, std::optional<tls_stream>& connection) {
  auto dialed = co_await dial_edge(stop, preview_address, edge_address);
  if (!dialed) {
    co_return dialed.error();
  }
  connection.emplace(std::move(*dialed));
  tls_stream& stream = *connection;
  // The watcher may have run between the dial's end and now, with no stream to close.
  if (stop.fired()) {
    co_return error::from_code(net::error::operation_aborted);
  }

  auto [write_error, written] =
      co_await net::async_write(stream, net::buffer(request), net::as_tuple(net::use_awaitable));
  if (write_error) {
    co_return error::from_code(write_error, "sending the request");
  }

  beast::flat_buffer buffer(read_buffer_limit);
  for (int informational = 0;; ++informational) {
    body_prefix_parser parser;
    parser.body_limit(boost::none);  // bounded by the body's buffer instead
    auto [read_error, head_size] =
        co_await http::async_read_header(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    if (read_error) {
      co_return error::from_code(read_error, "reading the answer");
    }
    const unsigned status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) {
      if (informational == informational_answers_limit) {
        co_return make_error("too many informational answers");
      }
      continue;
    }
    if (reading == body_reading::skip) {
      co_return answer{status, {}};
    }
    std::string body = co_await read_body_prefix(stream, buffer, parser, answer_body_limit);
    co_return answer{status, std::move(body)};
  }
}

// Waits for the caller's signal or the time limit, unless the exchange finishes first; then
// stops the exchange and says why.
net::awaitable<void> watch(const cancel_signal& caller,
                           std::optional<std::chrono::steady_clock::duration> limit,
                           const cancel_signal& finished, cancel_signal& stop,
                           std::optional<tls_stream>& connection, stop_reason& reason) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor, net::steady_timer::time_point::max());
  if (limit) {
    timer.expires_after(*limit);
  }
  const auto first =
      co_await (timer.async_wait(net::use_awaitable) || caller.wait() || finished.wait());
  if (first.index() == 2) {
    co_return;
  }
  reason = first.index() == 0 ? stop_reason::timed_out : stop_reason::cancelled;
  stop.fire();
  if (connection) {
    connection->close();
  }
}

net::awaitable<result<answer>> run_then_finish(net::awaitable<result<answer>> work,
                                               cancel_signal& finished) {
  auto outcome = co_await std::move(work);
  finished.fire();
  co_return outcome;
}

// One exchange with its own connection, stopped by the caller's signal or the limit. Errors
// name the request: "POST https://p1.test/__qv/cli/poll: <cause>".
net::awaitable<result<answer>> exchange(const cancel_signal& caller,
                                        const std::string& preview_address,
                                        const std::string& edge_address, const std::string& path,
                                        const std::string& request, body_reading reading,
                                        std::optional<std::chrono::steady_clock::duration> limit) {
  using namespace net::experimental::awaitable_operators;
  const auto executor = co_await net::this_coro::executor;
  cancel_signal stop(executor);
  cancel_signal finished(executor);
  std::optional<tls_stream> connection;
  stop_reason reason = stop_reason::none;

  auto outcome = co_await (
      run_then_finish(talk(stop, preview_address, edge_address, request, reading, connection),
                      finished) &&
      watch(caller, limit, finished, stop, connection, reason));
  if (connection) {
    connection->close();
  }

  const std::string what = "POST " + request_url(preview_address, path);
  if (outcome) {
    co_return outcome;  // an answer, even one whose body the stop cut short
  }
  if (reason == stop_reason::timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
    co_return make_error(what + ": no answer within " + std::to_string(seconds) + "s",
                         net::error::timed_out);
  }
  if (reason == stop_reason::cancelled) {
    co_return make_error(what + ": cancelled", net::error::operation_aborted);
  }
  co_return outcome.error().wrap(what);
}

}  // namespace

result<http::request<http::string_body>> json_request(std::string_view preview_address,
                                                      std::string_view path,
                                                      std::string json_body) {
  if (auto checked = check_preview_address(preview_address); !checked) {
    return checked.error();
  }
  http::request<http::string_body> request(http::verb::post, path, 11);
  request.set(http::field::host, preview_address);
  request.set(http::field::content_type, "application/json");
  request.set(http::field::user_agent, user_agent);
  request.body() = std::move(json_body);
  request.prepare_payload();
  return request;
}

result<http::request<http::empty_body>> revoke_request(std::string_view host,
                                                       std::string_view token) {
  if (auto checked = check_preview_address(host); !checked) {
    return checked.error();
  }
  http::request<http::empty_body> request(http::verb::post, revoke_path, 11);
  request.set(http::field::host, host);
  request.set(http::field::authorization, header_value(std::string("Bearer ").append(token)));
  request.prepare_payload();
  return request;
}

control_outcome judge_answer(unsigned status, std::string_view body, answer_record record,
                             std::string_view preview_address) {
  result<void> decoded;
  if (auto* start = std::get_if<tunnelproto::CLIStart*>(&record); start && *start) {
    decoded = tunnelproto::decode_answer(body, **start);
  } else if (auto* poll = std::get_if<tunnelproto::CLIPoll*>(&record); poll && *poll) {
    decoded = tunnelproto::decode_answer(body, **poll);
  }
  if (!decoded && status < 300) {
    return {status, make_error("unexpected answer from " + std::string(preview_address))};
  }
  return {status, std::nullopt};
}

net::awaitable<control_outcome> post_json(const cancel_signal& cancel, std::string preview_address,
                                          std::string edge_address, std::string path,
                                          std::map<std::string, std::string> value,
                                          answer_record record) {
  auto request = json_request(preview_address, path, encode_json_text_map(value));
  if (!request) {
    co_return control_outcome{0, request.error()};
  }
  auto answered =
      co_await exchange(cancel, preview_address, edge_address, path, wire_bytes(*request),
                        body_reading::read, control_call_time_limit);
  if (!answered) {
    co_return control_outcome{0, answered.error()};
  }
  co_return judge_answer(answered->status, answered->body, record, preview_address);
}

net::awaitable<control_outcome> revoke(const cancel_signal& cancel, std::string host,
                                       std::string edge_address, std::string token) {
  auto request = revoke_request(host, token);
  if (!request) {
    co_return control_outcome{0, request.error()};
  }
  auto answered = co_await exchange(cancel, host, edge_address, std::string(revoke_path),
                                    wire_bytes(*request), body_reading::skip, std::nullopt);
  if (!answered) {
    co_return control_outcome{0, answered.error()};
  }
  co_return control_outcome{answered->status, std::nullopt};
}

}  // namespace tamberlode
