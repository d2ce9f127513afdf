// Opening a tunnel: dial, upgrade request, the edge's answer.
#include "edge/tunnel.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "edge/dial_edge.hpp"
#include "edge/refusal.hpp"
#include "edge/upgrade_answer.hpp"
#include "edge/upgrade_request.hpp"
#include "io/deadline.hpp"

namespace tamberlode {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// The answer's head is read through this buffer, which then stays in front of the tunnel.
// Room for a head as large as the response parser accepts.
constexpr std::size_t answer_buffer_size = 8192;

// How the upgrade exchange ended.
struct upgrade_outcome {
  std::optional<error> failure;  // none: the edge answered 101
  bool answered = false;         // the answer's head was read, whatever came after it
};

// Writes the request and reads the answer. No failure means the edge answered 101 and the
// buffer holds whatever followed the answer's head.
net::awaitable<upgrade_outcome> upgrade(tls_stream& stream, const std::string& request,
                                        beast::flat_buffer& buffer, const std::string& target,
                                        const std::string& preview_address) {
  auto [write_error, written] =
      co_await net::async_write(stream, net::buffer(request), net::as_tuple(net::use_awaitable));
  if (write_error) {
    co_return upgrade_outcome{
        error::from_code(write_error, "sending the upgrade request to " + preview_address)};
  }

  const auto answer = co_await read_upgrade_answer(stream, buffer);
  if (answer.read_error) {
    co_return upgrade_outcome{
        error::from_code(answer.read_error, "reading the answer of " + preview_address)};
  }
  if (answer.status == 101) {
    co_return upgrade_outcome{std::nullopt, true};
  }
  co_return upgrade_outcome{
      refusal_error(target, answer.status, answer.refusal_body, preview_address), true};
}

}  // namespace

void read_conn::close() noexcept { stream_.close(); }

bool is_tunnel_end(const boost::system::error_code& ec) noexcept {
  return ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}

bool is_tunnel_cut(const boost::system::error_code& ec) noexcept {
  return ec == tls_stream::cut_inside_record();
}

error tunnel_read_error(const boost::system::error_code& ec) {
  return error::from_code(ec, "read from the tunnel");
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
    stream.close();
    co_return request.error();
  }

  beast::flat_buffer buffer(answer_buffer_size);
  auto upgraded = co_await with_deadline(upgrade(stream, *request, buffer, target, chosen.Host),
                                         {.deadline = deadline_after(upgrade_time_limit)},
                                         [&stream] { stream.close(); });
  const auto no_answer = [&] {
    return make_error("no answer from " + chosen.Host + " within " +
                          std::to_string(upgrade_time_limit.count()) + "s",
                      net::error::timed_out);
  };
  if (upgraded.value.failure) {
    stream.close();
    // A refusal whose body was cut short by the limit is still the refusal.
    if (upgraded.stopped == stop_cause::timed_out && !upgraded.value.answered) {
      co_return no_answer();
    }
    co_return std::move(*upgraded.value.failure);
  }
  if (upgraded.stopped != stop_cause::none) {
    // A 101 read just as the limit closed the connection: the tunnel is gone, so it is late.
    co_return no_answer();
  }
  co_return read_conn(std::move(stream), std::move(buffer));
}

}  // namespace tamberlode
