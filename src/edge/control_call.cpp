// The control calls: forming the requests, judging the answers, and the exchange over a fresh
// connection from the edge dialer.
//
// An exchange is raced against the caller's signal and the call's time limit (io/deadline) in
// two steps under one deadline: the dial, which the race stops through the dial's own signal,
// and the request and answer, which it stops by closing the connection (a pending write or
// read then fails at once). The exchange keeps what it has read so far, so a body cut short is
// still handed on. Both sides are done before the call returns, and the connection is closed
// on every way out.
#include "edge/control_call.hpp"

#include <sstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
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
#include "io/deadline.hpp"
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

// Send, and read the answer: the head, and for body_reading::read the body too.
net::awaitable<result<answer>> talk(tls_stream& stream, const std::string& request,
                                    body_reading reading) {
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

// One exchange with its own connection, stopped by the caller's signal or the limit. Errors
// name the request: "POST https://p1.test/__qv/cli/poll: <cause>".
net::awaitable<result<answer>> exchange(const cancel_signal& caller,
                                        const std::string& preview_address,
                                        const std::string& edge_address, const std::string& path,
                                        const std::string& request, body_reading reading,
                                        std::optional<std::chrono::steady_clock::duration> limit) {
  const auto executor = co_await net::this_coro::executor;
  stop_conditions when;
  when.cancel = &caller;
  if (limit) {
    when.deadline = deadline_after(*limit);
  }
  const std::string what = "POST " + request_url(preview_address, path);
  const auto stopped_error = [&](stop_cause cause) {
    if (cause == stop_cause::timed_out) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
      return make_error(what + ": no answer within " + std::to_string(seconds) + "s",
                        net::error::timed_out);
    }
    return make_error(what + ": cancelled", net::error::operation_aborted);
  };

  cancel_signal stop_dial(executor);
  auto dialed = co_await with_deadline(dial_edge(stop_dial, preview_address, edge_address), when,
                                       [&stop_dial] { stop_dial.fire(); });
  if (dialed.stopped != stop_cause::none) {
    if (dialed.value) {
      dialed.value->close();
    }
    co_return stopped_error(dialed.stopped);
  }
  if (!dialed.value) {
    co_return dialed.value.error().wrap(what);
  }

  tls_stream& stream = *dialed.value;
  auto talked =
      co_await with_deadline(talk(stream, request, reading), when, [&stream] { stream.close(); });
  stream.close();
  if (talked.value) {
    co_return std::move(talked.value);  // an answer, even one whose body the stop cut short
  }
  if (talked.stopped != stop_cause::none) {
    co_return stopped_error(talked.stopped);
  }
  co_return talked.value.error().wrap(what);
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
