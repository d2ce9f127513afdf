// The connect command: one tunnel joined to standard input and output, as SSH's proxy
// command uses it.
//
// Two copies share the tunnel. Standard input goes into it on a task of its own that nobody
// waits for; the tunnel goes to standard output on the command's task, and that copy alone
// decides the end: a service may still be answering after standard input has ended, and
// once the tunnel ends nothing more can come, whatever standard input does.
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cli/command_args.hpp"
#include "commands/commands.hpp"
#include "commands/sign_in_for.hpp"
#include "edge/tunnel.hpp"
#include "io/cancel_signal.hpp"
#include "io/eager_io.hpp"
#include "io/std_stream.hpp"
#include "io/task_runner.hpp"

namespace tamberlode {

namespace net = boost::asio;

namespace {

constexpr std::size_t copy_buffer_size = 64 * 1024;

// The task may outlive the command's task, so it holds a share of the tunnel.
net::awaitable<void> copy_input(std_stream& input, std::shared_ptr<read_conn> tunnel) {
  std::vector<char> buffer(copy_buffer_size);
  loop_turns turns;
  for (;;) {
    const auto [read_error, n] = co_await input.read_some(net::buffer(buffer));
    if (read_error) {
      co_return;  // no half-close: the tunnel stays open for the service's answer
    }
    if (co_await write_soon(*tunnel, net::buffer(buffer.data(), n), turns)) {
      co_return;
    }
  }
}

net::awaitable<result<void>> copy_output(read_conn& tunnel, std_stream& output) {
  std::vector<char> buffer(copy_buffer_size);
  loop_turns turns;
  for (;;) {
    auto [read_error, n] = co_await read_soon(tunnel, net::buffer(buffer), turns);
    if (n > 0) {
      if (const auto write_error = co_await output.write_all(net::buffer(buffer.data(), n))) {
        co_return error::from_code(write_error, "write to standard output");
      }
    }
    if (read_error) {
      if (is_tunnel_end(read_error)) {
        co_return result<void>{};
      }
      co_return tunnel_read_error(read_error);
    }
  }
}

net::awaitable<result<void>> run(const cancel_signal& never, std::string target, signin chosen,
                                 std_stream& input, std_stream& output) {
  auto opened = co_await open(never, std::move(target), std::move(chosen));
  if (!opened) {
    co_return opened.error();
  }
  auto tunnel = std::make_shared<read_conn>(std::move(*opened));
  net::co_spawn(co_await net::this_coro::executor, copy_input(input, tunnel), net::detached);
  auto copied = co_await copy_output(*tunnel, output);
  tunnel->close();
  co_return copied;
}

}  // namespace

command_result connect_cmd(const arguments& args) {
  const auto plan = with_sign_in(cli::read_connect_args(args));
  if (!plan) {
    return plan.error();
  }

  // Declared after the runner, so all of these are gone before its io_context is; the input
  // task may still wait on standard input when the command ends, and is dropped with the
  // runner.
  task_runner runner;
  cancel_signal never(runner.executor());  // Ctrl-C keeps its default: it ends the process
  std_stream input(runner.executor(), 0);
  std_stream output(runner.executor(), 1);
  return runner.run(run(never, plan->args.target, plan->chosen, input, output));
}

}  // namespace tamberlode
