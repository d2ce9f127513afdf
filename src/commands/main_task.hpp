// A command's main task: the coroutine that does the command's work, run to its end on an
// io_context of its own, from the command's plain function.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace tamberlode {

// Makes the task on a fresh io_context and runs it, and everything it started, until all of it
// is done; returns the task's result. An exception that escapes the task becomes an error, so
// a command never ends by throwing.
result<void> run_main_task(const std::function<boost::asio::awaitable<result<void>>()>& task);

}  // namespace tamberlode
