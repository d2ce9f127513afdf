// Runs a coroutine on an io_context for at most a time limit, so that a hang fails the test
// instead of blocking CI.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tamberlode::test {

// Runs task to its end; throws when it did not end within limit, and rethrows what it threw.
// The io_context is restarted first, so one can serve several runs.
inline void run_bounded(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto failure = std::make_shared<std::exception_ptr>();
  auto done = std::make_shared<bool>(false);
  boost::asio::co_spawn(io, std::move(task), [failure, done](std::exception_ptr e) {
    *failure = e;
    *done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
  }
  if (!*done) throw std::runtime_error("the task did not end within its time limit");
  if (*failure) std::rethrow_exception(*failure);
}

namespace detail {
template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> task,
                                         std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

// The same for a task with a result, which it returns.
template <class T>
T run_bounded(boost::asio::io_context& io, boost::asio::awaitable<T> task,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto value = std::make_shared<std::optional<T>>();
  run_bounded(io, detail::keep_result(std::move(task), value), limit);
  return std::move(**value);
}

}  // namespace tamberlode::test
