// The cancellation signal: every waiter wakes on fire, a late waiter at once, and a waiter
// whose task is cancelled leaves without mistaking that for the signal.
#include "io/cancel_signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/bounded_run.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;

TEST(CancelSignal, WakesEveryWaiter) {
  net::io_context io;
  cancel_signal signal(io.get_executor());
  int woken = 0;
  auto waiter = [&]() -> net::awaitable<void> {
    co_await signal.wait();
    ++woken;
  };
  for (int i = 0; i < 3; ++i) net::co_spawn(io, waiter(), net::detached);
  io.poll();
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(signal.fired());
  signal.fire();
  signal.fire();
  io.poll();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(signal.fired());
  test::run_bounded(io, signal.wait(), std::chrono::seconds(1));  // already fired: at once
}

TEST(CancelSignal, CancelledWaitIsNotTheSignal) {
  net::io_context io;
  cancel_signal signal(io.get_executor());
  net::cancellation_signal stop;
  bool done = false;
  std::exception_ptr ended;
  net::co_spawn(io, signal.wait(),
                net::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                  ended = e;
                  done = true;
                }));
  io.poll();
  stop.emit(net::cancellation_type::terminal);
  io.poll();
  EXPECT_TRUE(done);
  EXPECT_TRUE(ended);  // operation_aborted, not a normal return
  EXPECT_FALSE(signal.fired());
}

}  // namespace
}  // namespace tamberlode
