// The login command: asks the edge to start a sign-in, shows the address and the code, polls
// until the browser allows or refuses it or the code expires, and stores the new sign-in.
//
// Ctrl-C is bound to the run's signal from before the first call until the command returns.
// The signal aborts a call in progress (which then simply fails) and ends a wait between polls;
// the store is only touched after approval and is replaced whole, so no interrupt can leave it
// half written.
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/command_args.hpp"
#include "commands/commands.hpp"
#include "commands/login_steps.hpp"
#include "edge/control_call.hpp"
#include "io/cancel_signal.hpp"
#include "io/interrupt.hpp"
#include "io/task_runner.hpp"
#include "os/host_name.hpp"
#include "os/output.hpp"
#include "store/store_file.hpp"

namespace tamberlode {

namespace net = boost::asio;

namespace {

constexpr const char* expired_message = "the code expired; run login again";
constexpr const char* denied_message = "the sign-in was refused in the browser";
constexpr const char* cancelled_message = "cancelled";

std::string no_preview_there(const std::string& preview_address, unsigned status) {
  return preview_address + " answered " + std::to_string(status) + ": is a preview open there?";
}

// The waiting prompt's line is ended before an error line follows it.
error after_prompt(std::string message) {
  write_stderr("\n");
  return make_error(std::move(message));
}

net::awaitable<result<void>> sign_in(cli::login_args args, std::string device) {
  using namespace net::experimental::awaitable_operators;
  using clock = std::chrono::steady_clock;
  const auto executor = co_await net::this_coro::executor;
  cancel_signal interrupted(executor);
  const interrupt_binding binding(executor, interrupted);

  tunnelproto::CLIStart start;
  std::map<std::string, std::string> start_value;
  start_value.emplace("device", std::move(device));
  const auto started = co_await post_json(interrupted, args.preview_address, args.edge_ip,
                                          std::string(start_path), std::move(start_value), &start);
  if (started.failure) {
    co_return started.failure->wrap("could not reach " + args.preview_address);
  }
  if (started.status != 200 || start.Code.empty()) {
    co_return make_error(no_preview_there(args.preview_address, started.status));
  }

  write_stderr(login_prompt(start.URL, start.Code));
  // A clock that does not jump with the wall clock: the code's life is a span, not a date.
  const clock::time_point deadline = clock::now() + code_lifetime(start.ExpiresIn);
  const auto wait = poll_wait(start.Interval);

  for (;;) {
    if (clock::now() >= deadline) {
      co_return after_prompt(expired_message);
    }
    // Paced from the end of the previous poll, however long that took.
    net::steady_timer pause(executor, wait);
    const auto woke = co_await (pause.async_wait(net::use_awaitable) || interrupted.wait());
    if (woke.index() == 1) {
      co_return after_prompt(cancelled_message);
    }

    tunnelproto::CLIPoll poll;
    std::map<std::string, std::string> poll_value;
    poll_value.emplace("poll_token", start.PollToken);
    const auto polled = co_await post_json(interrupted, args.preview_address, args.edge_ip,
                                           std::string(poll_path), std::move(poll_value), &poll);
    if (polled.failure) {
      continue;  // the one retry there is: a failed poll is followed by the next
    }
    switch (judge_poll(poll.Status)) {
      case poll_verdict::pending:
        continue;
      case poll_verdict::denied:
        co_return after_prompt(denied_message);
      case poll_verdict::expired:
        co_return after_prompt(expired_message);
      case poll_verdict::approved:
        break;
    }
    // Judged before the store is read: a sign-in that its edge may not give is never stored,
    // and the user's other sign-ins stay as they are.
    if (auto refused = refused_domain_claim(args.preview_address, poll.Domain)) {
      co_return after_prompt(std::move(*refused));
    }

    // Added to the file as it is at this moment, so that every other sign-in stays as another
    // run left it, one stored or removed while this run waited included.
    const signin approved = signin_from_poll(poll, args.preview_address, args.edge_ip);
    if (auto saved = update_store([&](signin_store& store) { store[approved.Domain] = approved; });
        !saved) {
      co_return saved.error();
    }
    write_stderr(success_line(poll));
    co_return result<void>{};
  }
}

}  // namespace

command_result login(const arguments& args) {
  auto parsed = cli::read_login_args(args);
  if (!parsed) {
    return parsed.error();
  }
  task_runner runner;
  return runner.run(sign_in(std::move(*parsed), machine_host_name()));
}

}  // namespace tamberlode
