// Fuzzes the reading of the edge's answer to the upgrade request, over bytes in memory handed
// out in pieces: the first byte sets the piece size, the rest is what the edge sent. No crash
// and no endless reading; a read error leaves no status and no body; a refusal's
// body is at most 512 bytes and its error names the target; after a 101 the bytes kept for the
// tunnel are exactly the ones that followed the head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "edge/refusal.hpp"
#include "edge/upgrade_answer.hpp"
#include "support/memory_stream.hpp"

namespace {

namespace net = boost::asio;

net::awaitable<void> read_and_check(std::string_view sent, std::size_t piece) {
  tamberlode::test::memory_stream stream(co_await net::this_coro::executor, sent, piece);
  boost::beast::flat_buffer buffer(8192);
  const auto answer = co_await tamberlode::read_upgrade_answer(stream, buffer);
  if (answer.read_error && (answer.status != 0 || !answer.refusal_body.empty())) std::abort();
  if (answer.refusal_body.size() > tamberlode::refusal_body_limit) std::abort();
  if (answer.read_error) co_return;
  if (answer.status == 101) {
    if (!answer.refusal_body.empty()) std::abort();
    const std::string kept =
        boost::beast::buffers_to_string(buffer.data()) + std::string(stream.left());
    if (!sent.ends_with(kept)) std::abort();
    // The head and what follows it make up everything that was sent.
    const auto head_end = sent.size() - kept.size();
    if (head_end < 4 || sent.substr(head_end - 4, 4) != "\r\n\r\n") std::abort();
    co_return;
  }
  const auto refused =
      tamberlode::refusal_error("web.p1.test:22", answer.status, answer.refusal_body, "p1.test");
  if (!refused.message().starts_with("web.p1.test:22: ")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  net::io_context io;
  net::co_spawn(io, read_and_check(sent, piece), net::detached);
  io.run();
  return 0;
}
