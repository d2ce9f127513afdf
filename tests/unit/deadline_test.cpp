// The time-limit race: whichever of the work, the deadline and the caller's signal comes first
// decides, the stop action runs exactly when the work was stopped, and the work's own result
// comes back either way.
#include "io/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/bounded_run.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;
using std::chrono::milliseconds;

// Stands for a socket operation: true when it ran its whole course, false when it was cut off.
net::awaitable<bool> wait_out(net::steady_timer& timer) {
  auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  co_return !ec;
}

net::awaitable<void> fire_after(net::steady_timer& timer, cancel_signal& signal) {
  auto [ec] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  if (!ec) {
    signal.fire();
  }
}

struct Case {
  const char* name;
  milliseconds work_takes;
  std::optional<milliseconds> limit;         // none: no deadline
  std::optional<milliseconds> cancel_after;  // none: no caller's signal; 0: fired before
  stop_cause expected;
};

struct race_result {
  deadline_outcome<bool> outcome;
  int stops = 0;
};

net::awaitable<race_result> race(Case c) {
  const auto executor = co_await net::this_coro::executor;
  net::steady_timer work(executor, c.work_takes);
  net::steady_timer cancel_timer(executor, c.cancel_after.value_or(milliseconds(0)));
  cancel_signal cancel(executor);
  stop_conditions when;
  if (c.limit) {
    when.deadline = deadline_after(*c.limit);
  }
  if (c.cancel_after) {
    when.cancel = &cancel;
    if (*c.cancel_after == milliseconds(0)) {
      cancel.fire();
    } else {
      net::co_spawn(executor, fire_after(cancel_timer, cancel), net::detached);
    }
  }
  race_result r{{false}, 0};
  r.outcome = co_await with_deadline(wait_out(work), when, [&] {
    ++r.stops;
    work.cancel();
  });
  cancel_timer.cancel();
  co_return r;
}

TEST(Deadline, FirstToComeDecides) {
  constexpr milliseconds soon(20);
  constexpr milliseconds never(60'000);  // beyond the bounded run: it would fail the test
  const Case cases[] = {
      {"work first", milliseconds(1), never, never, stop_cause::none},
      {"no limit and no signal", milliseconds(1), std::nullopt, std::nullopt, stop_cause::none},
      {"limit first", never, soon, never, stop_cause::timed_out},
      {"limit without a signal", never, soon, std::nullopt, stop_cause::timed_out},
      {"signal first", never, never, soon, stop_cause::cancelled},
      {"signal without a limit", never, std::nullopt, soon, stop_cause::cancelled},
      {"signal fired before the race", never, never, milliseconds(0), stop_cause::cancelled},
  };
  net::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = test::run_bounded(io, race(c), std::chrono::seconds(5));
    EXPECT_EQ(r.outcome.stopped, c.expected);
    EXPECT_EQ(r.stops, c.expected == stop_cause::none ? 0 : 1);
    // The work's own result comes back: cut off exactly when it was stopped.
    EXPECT_EQ(r.outcome.value, c.expected == stop_cause::none);
  }
}


// The work and the caller's signal complete in one turn of the event loop: one handler fires
// both, in either order, so whose wake-up runs first is fixed by the order, not by timing.
// Whichever it is, a step that finished is reported as done and never stopped afterwards.
net::awaitable<bool> wait_for(const cancel_signal& go) {
  co_await go.wait();
  co_return true;
}

net::awaitable<race_result> finish_with_signal(bool signal_first) {
  const auto executor = co_await net::this_coro::executor;
  cancel_signal go(executor);
  cancel_signal cancel(executor);
  net::post(executor, [&, signal_first] {
    if (signal_first) {
      cancel.fire();
      go.fire();
    } else {
      go.fire();
      cancel.fire();
    }
  });
  race_result r{{false}, 0};
  r.outcome = co_await with_deadline(wait_for(go), {.deadline = std::nullopt, .cancel = &cancel},
                                       [&] { ++r.stops; });
  co_return r;
}

TEST(Deadline, AStepFinishedInTheSameTurnAsTheSignalIsDone) {
  net::io_context io;
  for (const bool signal_first : {true, false}) {
    SCOPED_TRACE(signal_first ? "signal fired first" : "work finished first");
    const auto r = test::run_bounded(io, finish_with_signal(signal_first), std::chrono::seconds(5));
    EXPECT_TRUE(r.outcome.value);
    EXPECT_EQ(r.outcome.stopped, stop_cause::none);
    EXPECT_EQ(r.stops, 0);
  }
}

}  // namespace
}  // namespace tamberlode
