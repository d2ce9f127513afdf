// Reading the edge's answer to the upgrade request from bytes in memory, whole and chopped
// into single bytes: the status, the bytes kept for the tunnel, the refusal's body.
#include "edge/upgrade_answer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "support/bounded_run.hpp"
#include "support/memory_stream.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;

// One answer as read, plus every byte behind its head, so the test can check what a tunnel would
// receive.
struct reading {
  upgrade_answer answer;
  std::string after_head;  // held in the buffer, then still unread in the stream
};

// The buffer is capped at 8192 bytes; after_head joins what the reader left in the buffer with
// what the stream never handed out, so the result does not depend on how far past the head a read
// went.
net::awaitable<reading> read_from(std::string bytes, std::size_t chunk) {
  test::memory_stream stream(co_await net::this_coro::executor, bytes, chunk);
  boost::beast::flat_buffer buffer(8192);
  reading r;
  r.answer = co_await read_upgrade_answer(stream, buffer);
  r.after_head = boost::beast::buffers_to_string(buffer.data()) + std::string(stream.left());
  co_return r;
}

// Each case runs at 1, 7 and 65536 bytes a read, so parsing can neither rely on a whole head
// arriving at once nor lose bytes that one read carries past the head.
TEST(UpgradeAnswer, ReadsWholeOrChopped) {
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;  // 0: no answer head could be read
    std::string body;
    std::string after_head;  // checked for 101 only: the tunnel's first bytes
  };
  // 600 bytes is more than the 512 kept of a refusal body, so the expected body is the first 512.
  const std::string long_body(600, 'b');
  const Case cases[] = {
      {"101 and the service's first bytes", "HTTP/1.1 101 Switching Protocols\r\n\r\nSSH-2.0-x\r\n",
       101, "", "SSH-2.0-x\r\n"},
      {"101 with headers, nothing behind",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: tamberlode-tcp/1\r\nConnection: "
       "Upgrade\r\n\r\n",
       101, "", ""},
      {"101 with a length is still a tunnel", "HTTP/1.1 101 OK\r\nContent-Length: 3\r\n\r\nabcdef",
       101, "", "abcdef"},
      {"refusal framed by its length",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nno accessXX", 403, "no access", ""},
      {"refusal body cut at 512 bytes",
       "HTTP/1.1 500 Oops\r\nContent-Length: 600\r\n\r\n" + long_body, 500,
       long_body.substr(0, 512), ""},
      {"chunked refusal",
       "HTTP/1.1 404 NF\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nno \r\n4\r\nsuch\r\n0\r\n\r\n",
       404, "no such", ""},
      {"refusal read to the end of the stream", "HTTP/1.1 403 F\r\n\r\nuntil the end", 403,
       "until the end", ""},
      {"body shorter than declared", "HTTP/1.1 429 Slow\r\nContent-Length: 100\r\n\r\nslow", 429,
       "slow", ""},
      {"a 204 has no body", "HTTP/1.1 204 None\r\n\r\nignored", 204, "", ""},
      {"200 is a refusal", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", ""},
      {"head cut short", "HTTP/1.1 101 Switch", 0, "", ""},
      {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", 0, "", ""},
      {"nothing", "", 0, "", ""},
  };
  net::io_context io;
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(chunk) + " bytes a read");
      const auto r = test::run_bounded(io, read_from(c.bytes, chunk));
      // A read error must be reported exactly for the cases with no status.
      EXPECT_EQ(static_cast<bool>(r.answer.read_error), c.status == 0);
      EXPECT_EQ(r.answer.status, c.status);
      EXPECT_EQ(r.answer.refusal_body, c.body);
      // For a 101 no body is read, even with a Content-Length, so every byte after the head must
      // reach the tunnel.
      if (c.status == 101) {
        EXPECT_EQ(r.after_head, c.after_head);
      }
    }
  }
}

}  // namespace
}  // namespace tamberlode
