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

// Runs task to its end and returns its result; throws when it did not end within limit (or
// rethrows what it threw). The io_context is restarted first, so one can serve several runs.
template <class T>
T run_bounded(boost::asio::io_context& io, boost::asio::awaitable<T> task,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::optional<T> value;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) value.emplace(std::move(v));
    done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
  }
  if (!done) throw std::runtime_error("the task did not end within its time limit");
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

inline void run_bounded(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
  }
  if (!done) throw std::runtime_error("the task did not end within its time limit");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamberlode::test
