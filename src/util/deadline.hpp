// A time limit over a piece of async work that must still be allowed to finish in its own
// way: when the limit passes, a stop action runs (closing the socket the work waits on), and
// the work's own result is still returned, together with the news that it was late.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/cancel_signal.hpp"

namespace tamberlode {

template <class T>
struct deadline_outcome {
  T value;
  bool late = false;  // the limit passed and the stop action ran
};

namespace detail {

template <class T>
boost::asio::awaitable<T> run_then_fire(boost::asio::awaitable<T> work, cancel_signal& finished) {
  T value = co_await std::move(work);
  finished.fire();
  co_return value;
}

inline boost::asio::awaitable<void> stop_when_late(std::chrono::steady_clock::duration limit,
                                                   const cancel_signal& finished,
                                                   std::function<void()> stop, bool& late) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  const auto first = co_await (timer.async_wait(boost::asio::use_awaitable) || finished.wait());
  if (first.index() == 0) {
    late = true;
    stop();
  }
}

}  // namespace detail

// Runs work to its end; if `limit` passes first, runs `stop` once, which must make the work
// finish soon. Both sides are done when this returns, so nothing it started outlives it.
template <class T>
boost::asio::awaitable<deadline_outcome<T>> with_deadline(boost::asio::awaitable<T> work,
                                                          std::chrono::steady_clock::duration limit,
                                                          std::function<void()> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  cancel_signal finished(co_await boost::asio::this_coro::executor);
  bool late = false;
  T value = co_await (detail::run_then_fire(std::move(work), finished) &&
                      detail::stop_when_late(limit, finished, std::move(stop), late));
  co_return deadline_outcome<T>{std::move(value), late};
}

}  // namespace tamberlode
