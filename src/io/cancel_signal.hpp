// A one-shot cancellation signal: fired once, asked whether it has fired, and awaited by any
// number of tasks at once (dials in flight, the listener closer of forward).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tamberlode {

class cancel_signal {
 public:
  explicit cancel_signal(const boost::asio::any_io_executor& executor);
  cancel_signal(const cancel_signal&) = delete;
  cancel_signal& operator=(const cancel_signal&) = delete;

  // Fires the signal; every current and later wait completes. A second fire does nothing.
  void fire() noexcept;
  bool fired() const noexcept { return fired_; }

  // Completes once the signal has fired (at once if it already has). When the wait itself is
  // cancelled (the awaiting task was cancelled), it throws operation_aborted instead, so that
  // a race between the signal and other work never mistakes that for the signal.
  boost::asio::awaitable<void> wait() const;

 private:
  // Never expires: fire() cancels it, which wakes every waiter at once.
  mutable boost::asio::steady_timer timer_;
  bool fired_ = false;
};

}  // namespace tamberlode
