// The one way a piece of async work is raced against a time limit and the caller's signal:
// when either comes first, a stop action runs (closing the socket the work waits on), the work
// still finishes in its own way, and its result comes back together with the reason it was
// stopped. The reason keeps a limit that passed (a timeout) apart from a cancellation.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "io/cancel_signal.hpp"

namespace tamberlode {

// What may stop a piece of work before it ends by itself. Either may be absent.
struct stop_conditions {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const cancel_signal* cancel = nullptr;
};

// Why the stop action ran, if it did.
enum class stop_cause { none, timed_out, cancelled };

template <class T>
struct deadline_outcome {
  T value;
  stop_cause stopped = stop_cause::none;
};

namespace detail {

template <class T>
boost::asio::awaitable<T> run_then_fire(boost::asio::awaitable<T> work, cancel_signal& finished) {
  T value = co_await std::move(work);
  finished.fire();
  co_return value;
}

// Waits for the deadline or the caller's signal unless the work finishes first; then runs the
// stop action and says which came first.
inline boost::asio::awaitable<stop_cause> stop_when_due(stop_conditions when,
                                                        const cancel_signal& finished,
                                                        std::function<void()> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(
      executor, when.deadline.value_or(boost::asio::steady_timer::time_point::max()));
  // Without a caller's signal, one that never fires stands in for it.
  const cancel_signal never(executor);
  const cancel_signal& cancel = when.cancel ? *when.cancel : never;
  const auto first =
      co_await (timer.async_wait(boost::asio::use_awaitable) || cancel.wait() || finished.wait());
  // The work may have finished in the same turn of the event loop as the limit or the signal,
  // with its wake-up queued behind theirs. What finished stays done: stopping it now would
  // close what it hands back and still call it a success.
  if (first.index() == 2 || finished.fired()) {
    co_return stop_cause::none;
  }
  stop();
  co_return first.index() == 0 ? stop_cause::timed_out : stop_cause::cancelled;
}

}  // namespace detail

// Runs work to its end; if the deadline passes or the caller's signal fires first, runs `stop`
// once, which must make the work finish soon. Both sides are done when this returns, so
// nothing it started outlives it.
//
// The outcome is either done (`stopped` is none: the value is the work's, untouched) or late
// (`stopped` says why). A late value may still read as a success, when the work's last step
// had completed but not yet resumed it as the stop ran; the stop has closed what it holds, so
// callers treat a late value as the limit's or the signal's failure, except for data already
// in hand (an answer's status and body).
template <class T>
boost::asio::awaitable<deadline_outcome<T>> with_deadline(boost::asio::awaitable<T> work,
                                                          stop_conditions when,
                                                          std::function<void()> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  cancel_signal finished(co_await boost::asio::this_coro::executor);
  auto [value, stopped] = co_await (detail::run_then_fire(std::move(work), finished) &&
                                    detail::stop_when_due(when, finished, std::move(stop)));
  co_return deadline_outcome<T>{std::move(value), stopped};
}

// The deadline of a time limit that starts now.
inline std::chrono::steady_clock::time_point deadline_after(
    std::chrono::steady_clock::duration limit) {
  return std::chrono::steady_clock::now() + limit;
}

}  // namespace tamberlode
