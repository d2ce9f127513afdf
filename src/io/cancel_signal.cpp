// A one-shot cancellation signal.
#include "io/cancel_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tamberlode {

namespace net = boost::asio;

cancel_signal::cancel_signal(const net::any_io_executor& executor)
    : timer_(executor, net::steady_timer::time_point::max()) {}

void cancel_signal::fire() noexcept {
  if (fired_) {
    return;
  }
  fired_ = true;
  timer_.cancel();
}

net::awaitable<void> cancel_signal::wait() const {
  if (fired_) {
    co_return;
  }
  co_await timer_.async_wait(net::as_tuple(net::use_awaitable));
  // Only a cancellation ends this wait. If it came from the awaiting task, this object may
  // already be gone, so look at the task's state before touching any member.
  const auto state = co_await net::this_coro::cancellation_state;
  if (state.cancelled() != net::cancellation_type::none) {
    throw boost::system::system_error(net::error::operation_aborted);
  }
}

}  // namespace tamberlode
