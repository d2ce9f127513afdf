// Running a command's main task.
#include "commands/main_task.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tamberlode {

result<void> run_main_task(const std::function<boost::asio::awaitable<result<void>>()>& task) {
  boost::asio::io_context io;
  result<void> outcome;
  // Stores the task's result; an escaped exception is rethrown only to take its message, and one
  // not derived from std::exception becomes "unknown failure".
  boost::asio::co_spawn(io, task(), [&outcome](std::exception_ptr failure, result<void> done) {
    if (!failure) {
      outcome = std::move(done);
      return;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      outcome = make_error(e.what());
    } catch (...) {
      outcome = make_error("unknown failure");
    }
  });
  // Blocks until all work on this context is done, so the handler has run before outcome is
  // returned.
  io.run();
  return outcome;
}

}  // namespace tamberlode
