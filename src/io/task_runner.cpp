// Running a command's main task.
#include "io/task_runner.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

namespace tamberlode {

result<void> task_runner::run(boost::asio::awaitable<result<void>> task) {
  result<void> outcome;
  boost::asio::co_spawn(io_, std::move(task),
                        [this, &outcome](std::exception_ptr failure, result<void> done) {
                          outcome = failure ? unexpected_failure(failure) : std::move(done);
                          // Stopping the io_context makes run return as soon as the main task
                          // ends, without waiting for tasks it left behind.
                          io_.stop();
                        });
  // Blocks this thread until that stop, so outcome is always set before it is returned.
  io_.run();
  return outcome;
}

}  // namespace tamberlode
