// Opening a tunnel: dial, upgrade request, the edge's answer.
#include "edge/tunnel.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "edge/dial_edge.hpp"
#include "edge/refusal.hpp"
#include "edge/upgrade_request.hpp"
#include "util/deadline.hpp"

namespace tamberlode {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// The answer's head is read through this buffer, which then stays in front of the tunnel.
// Room for a head as large as the response parser accepts.
constexpr std::size_t answer_buffer_size = 8192;

using answer_parser = http::response_parser<http::buffer_body>;

void close_stream(tls_stream& stream) noexcept {
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

// Reads at most refusal_body_limit bytes of the answer's body, framed as the answer says.
// A read error only ends the reading: what came until then is the body.
net::awaitable<std::string> read_refusal_body(tls_stream& stream, beast::flat_buffer& buffer,
                                              answer_parser& parser) {
  std::string body(refusal_body_limit, '\0');
  auto& room = parser.get().body();
  room.data = body.data();
  room.size = body.size();
  room.more = true;
  while (!parser.is_done()) {
    auto [ec, n] =
        co_await http::async_read_some(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    if (ec == http::error::need_buffer && room.size > 0) {
      continue;
    }
    if (ec) {
      break;
    }
  }
  body.resize(body.size() - room.size);
  co_return body;
}

// Writes the request and reads the answer. No error means the edge answered 101 and the
// buffer holds whatever followed the answer's head.
net::awaitable<std::optional<error>> upgrade(tls_stream& stream, const std::string& request,
                                             beast::flat_buffer& buffer, const std::string& target,
                                             const std::string& preview_address, bool& answered) {
  auto [write_error, written] =
      co_await net::async_write(stream, net::buffer(request), net::as_tuple(net::use_awaitable));
  if (write_error) {
    co_return error::from_code(write_error, "sending the upgrade request to " + preview_address);
  }

  answer_parser parser;
  parser.body_limit(boost::none);  // only 512 bytes of a refusal are ever read
  auto [read_error, head_size] =
      co_await http::async_read_header(stream, buffer, parser, net::as_tuple(net::use_awaitable));
  if (read_error) {
    co_return error::from_code(read_error, "reading the answer of " + preview_address);
  }
  answered = true;
  const unsigned status = parser.get().result_int();
  if (status == 101) {
    co_return std::nullopt;
  }
  const std::string body = co_await read_refusal_body(stream, buffer, parser);
  co_return refusal_error(target, status, body, preview_address);
}

}  // namespace

void read_conn::close() noexcept { close_stream(stream_); }

bool is_tunnel_end(const boost::system::error_code& ec) noexcept {
  return ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}

net::awaitable<result<read_conn>> open(const cancel_signal& cancel, std::string target,
                                       signin chosen) {
  auto dialed = co_await dial_edge(cancel, chosen.Host, chosen.EdgeIP);
  if (!dialed) {
    co_return dialed.error().wrap("could not reach " + chosen.Host);
  }
  tls_stream stream = std::move(*dialed);

  const auto request = upgrade_request(chosen.Host, target, chosen.Token);
  if (!request) {
    close_stream(stream);
    co_return request.error();
  }

  beast::flat_buffer buffer(answer_buffer_size);
  bool answered = false;
  auto answer =
      co_await with_deadline(upgrade(stream, *request, buffer, target, chosen.Host, answered),
                             upgrade_time_limit, [&stream] { close_stream(stream); });
  if (answer.value) {
    close_stream(stream);
    // A refusal whose body was cut short by the limit is still the refusal.
    if (answer.late && !answered) {
      co_return make_error("no answer from " + chosen.Host + " within " +
                               std::to_string(upgrade_time_limit.count()) + "s",
                           net::error::timed_out);
    }
    co_return std::move(*answer.value);
  }
  co_return read_conn(std::move(stream), std::move(buffer));
}

}  // namespace tamberlode
