// Reading the edge's answer to the upgrade request: the head, and for a refusal the first bytes
// of its body. Written over any Asio stream, so that the same reading runs on the TLS
// connection and, in tests and fuzzing, on bytes held in memory.
#pragma once

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/error_code.hpp>

#include "edge/body_prefix.hpp"
#include "edge/refusal.hpp"

namespace tamberlode {

// What the edge answered.
struct upgrade_answer {
  boost::system::error_code read_error;  // set when no whole answer head could be read
  unsigned status = 0;
  std::string refusal_body;  // for a status other than 101: at most refusal_body_limit bytes
};

// Reads the answer head through buffer, which afterwards holds whatever followed the head (a
// tunnel's first bytes after a 101), and for any other status the start of the body. A caller
// who cuts the reading short while the body comes still gets the head's status, so that it
// can tell a refusal from no answer at all.
template <class Stream>
boost::asio::awaitable<upgrade_answer> read_upgrade_answer(Stream& stream,
                                                           boost::beast::flat_buffer& buffer) {
  body_prefix_parser parser;
  parser.body_limit(boost::none);  // only refusal_body_limit bytes of a refusal are ever read
  auto [read_error, head_size] = co_await boost::beast::http::async_read_header(
      stream, buffer, parser, boost::asio::as_tuple(boost::asio::use_awaitable));
  upgrade_answer answer;
  if (read_error) {
    answer.read_error = read_error;
    co_return answer;
  }
  answer.status = parser.get().result_int();
  if (answer.status != 101) {
    answer.refusal_body = co_await read_body_prefix(stream, buffer, parser, refusal_body_limit);
  }
  co_return answer;
}

}  // namespace tamberlode
