// Reading only the start of an answer's body: an edge may send any amount, and the program
// needs at most a bounded prefix (a refusal's reason, a control call's JSON).
#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace tamberlode {

using body_prefix_parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// At most `limit` bytes of the body whose head the parser has read, framed as the answer says;
// the rest is never read. A read error only ends the reading: what came until then is the body.
template <class Stream>
boost::asio::awaitable<std::string> read_body_prefix(Stream& stream,
                                                     boost::beast::flat_buffer& buffer,
                                                     body_prefix_parser& parser,
                                                     std::size_t limit) {
  namespace http = boost::beast::http;
  std::string body(limit, '\0');
  auto& room = parser.get().body();
  room.data = body.data();
  room.size = body.size();
  room.more = true;
  while (!parser.is_done()) {
    auto [ec, n] = co_await http::async_read_some(
        stream, buffer, parser, boost::asio::as_tuple(boost::asio::use_awaitable));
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

}  // namespace tamberlode
