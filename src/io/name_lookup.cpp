// Name lookups on threads of their own.
//
// The system's lookup call blocks and cannot be interrupted, and Asio's resolver runs every
// lookup of the process through one background thread that the program's exit joins: a slow
// resolver then queues lookups behind each other and holds up time limits, Ctrl-C and exit.
// Here each lookup gets a detached thread. The thread and the event loop share a mailbox; the
// thread hands its answer over only while the loop side still waits, and the loop side stops
// waiting (cancel, destruction) under the same lock, so an abandoned thread never touches the
// event loop, which may be gone by then.
#include "io/name_lookup.hpp"

#include <charconv>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct name_lookup::mailbox {
  std::mutex mutex;
  // Guarded by the mutex. While `waiting`, `executor` is the loop's and `wake` the timer the
  // loop side waits on.
  bool waiting = false;
  bool answered = false;
  net::any_io_executor executor;
  net::steady_timer* wake = nullptr;
  lookup_result answer;
};

namespace {

// A numeric host and port need no lookup.
std::optional<tcp::endpoint> literal_endpoint(const std::string& host, const std::string& port) {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) {
    return std::nullopt;
  }
  unsigned number = 0;
  const auto [end, parse_error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (parse_error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(number));
}

// Runs on the lookup's own thread.
void look_up(const std::shared_ptr<name_lookup::mailbox>& box, const std::string& host,
             const std::string& port) {
  lookup_result found;
  {
    // A resolver of its own context looks up in the calling thread, with the system's call.
    net::io_context own;
    tcp::resolver resolver(own);
    const auto entries = resolver.resolve(host, port, found.error);
    for (const auto& entry : entries) {
      found.endpoints.push_back(entry.endpoint());
    }
  }
  const std::lock_guard lock(box->mutex);
  if (!box->waiting) {
    return;  // abandoned
  }
  box->answer = std::move(found);
  box->answered = true;
  // The loop side is still waiting, so its event loop still runs: posting is safe.
  net::post(box->executor, [box] {
    const std::lock_guard lock(box->mutex);
    if (box->wake) {
      box->wake->cancel();
    }
  });
}

}  // namespace

name_lookup::name_lookup(const net::any_io_executor& executor)
    : executor_(executor), wake_(executor, net::steady_timer::time_point::max()) {}

name_lookup::~name_lookup() { abandon(); }

void name_lookup::abandon() noexcept {
  if (!box_) {
    return;
  }
  const std::lock_guard lock(box_->mutex);
  box_->waiting = false;
  box_->wake = nullptr;
  box_->executor = {};
}

void name_lookup::cancel() noexcept {
  abandon();
  wake_.cancel();
}

net::awaitable<lookup_result> name_lookup::resolve(std::string host, std::string port) {
  if (auto endpoint = literal_endpoint(host, port)) {
    co_return lookup_result{{}, {*endpoint}};
  }
  abandon();  // a previous lookup's thread, if any, keeps its own mailbox
  box_ = std::make_shared<mailbox>();
  box_->waiting = true;
  box_->executor = executor_;
  box_->wake = &wake_;
  try {
    std::thread(look_up, box_, std::move(host), std::move(port)).detach();
  } catch (const std::system_error&) {
    abandon();
    box_ = nullptr;
    co_return lookup_result{make_error_code(boost::system::errc::resource_unavailable_try_again),
                            {}};
  }

  co_await wake_.async_wait(net::as_tuple(net::use_awaitable));
  const auto box = std::exchange(box_, nullptr);
  const std::lock_guard lock(box->mutex);
  if (!box->answered) {
    box->waiting = false;
    box->wake = nullptr;
    box->executor = {};
    co_return lookup_result{net::error::operation_aborted, {}};
  }
  co_return std::move(box->answer);
}

}  // namespace tamberlode
