// The one way a command runs its work: a main task on an io_context of the runner's own, run
// until that task ends, from the command's plain function.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "util/error.hpp"

namespace tamberlode {

class task_runner {
 public:
  task_runner() : io_(1) {}
  task_runner(const task_runner&) = delete;
  task_runner& operator=(const task_runner&) = delete;

  // For what the command sets up before its task runs (a listener, Ctrl-C's binding, the
  // standard streams). Objects made on it must be declared after the runner, so that they are
  // gone before its io_context is.
  boost::asio::io_context& context() noexcept { return io_; }
  boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }

  // Runs the task, and whatever it started, until the task ends, and returns its result.
  // Tasks it leaves behind (one waiting on standard input, a connection still open) are not
  // waited for: they are dropped with the runner. An exception that escapes the task becomes
  // an error, so that a command never ends by throwing. Called once per runner.
  result<void> run(boost::asio::awaitable<result<void>> task);

 private:
  boost::asio::io_context io_;
};

}  // namespace tamberlode
