// The task runner: the main task's result, an escaped exception as an error, and an end when
// the main task ends, whatever it left waiting.
#include "io/task_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamberlode {
namespace {

namespace net = boost::asio;

net::awaitable<result<void>> fails() { co_return make_error("no such preview"); }

// The co_return makes this a coroutine, so the exception is thrown when the runner resumes it, not
// when throws() is called to make the argument.
net::awaitable<result<void>> throws() {
  throw std::runtime_error("boom");
  co_return result<void>{};
}

// Thirty seconds, well past the ten-second bound in EndsWithTheMainTask, so a runner that waited
// for this task would fail that check.
net::awaitable<void> wait_long() {
  net::steady_timer timer(co_await net::this_coro::executor, std::chrono::seconds(30));
  co_await timer.async_wait(net::use_awaitable);
}

net::awaitable<result<void>> leaves_a_task_waiting() {
  net::co_spawn(co_await net::this_coro::executor, wait_long(), net::detached);
  co_return result<void>{};
}

TEST(TaskRunner, ReturnsTheTasksResult) {
  task_runner runner;
  const auto outcome = runner.run(fails());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "no such preview");
}

TEST(TaskRunner, EscapedExceptionIsAnUnexpectedFailure) {
  task_runner runner;
  const auto outcome = runner.run(throws());
  ASSERT_FALSE(outcome);
  // The runner reports the exception's what() behind the prefix "unexpected failure: ".
  EXPECT_EQ(outcome.error().message(), "unexpected failure: boom");
}

TEST(TaskRunner, EndsWithTheMainTask) {
  const auto started = std::chrono::steady_clock::now();
  {
    task_runner runner;
    EXPECT_TRUE(runner.run(leaves_a_task_waiting()));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tamberlode
