// The logout command: revokes the selected sign-ins at their edges, one after the other,
// forgets them whatever the edges said, and takes them out of the file once at the end.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "commands/commands.hpp"
#include "commands/logout_selection.hpp"
#include "edge/control_call.hpp"
#include "io/cancel_signal.hpp"
#include "io/deadline.hpp"
#include "io/task_runner.hpp"
#include "os/output.hpp"
#include "store/store_file.hpp"
#include "util/quote.hpp"

namespace tamberlode {

namespace net = boost::asio;

namespace {

// The whole revoke of one sign-in, dial included. An edge that is gone must not hold up the
// sign-out for long: the sign-in is forgotten anyway.
constexpr std::chrono::seconds revoke_time_limit{10};

// The sign-ins are copies: the file may change while a revoke waits for its edge.
net::awaitable<std::vector<signed_out>> sign_out(
    std::vector<std::pair<std::string, signin>> chosen) {
  const auto executor = co_await net::this_coro::executor;
  std::vector<signed_out> gone;
  for (const auto& [key, s] : chosen) {
    cancel_signal limit(executor);
    // Whatever the edge answers, or if it does not, the token is no longer ours to keep.
    co_await with_deadline(revoke(limit, s.Host, s.EdgeIP, s.Token),
                           {.deadline = deadline_after(revoke_time_limit)},
                           [&limit] { limit.fire(); });
    gone.push_back({key, s.Token});
    write_stdout("Signed out of " + visible(key) + ".\n");  // the key is the file's text
  }
  co_return gone;
}

}  // namespace

command_result logout(const arguments& args) {
  const auto store = load_store();
  if (!store) {
    return store.error();
  }
  std::vector<std::pair<std::string, signin>> chosen;
  for (auto& key : select_sign_outs(*store, args)) {
    chosen.emplace_back(key, store->at(key));
  }
  std::vector<signed_out> gone;
  if (!chosen.empty()) {
    task_runner runner;
    auto revoke_all = [&]() -> net::awaitable<result<void>> {
      gone = co_await sign_out(std::move(chosen));
      co_return result<void>{};
    };
    auto done = runner.run(revoke_all());
    if (!done) {
      return done.error();
    }
  }
  // Written in every case, also when nothing was selected. Only this run's removals reach the
  // file: what other runs stored while the revokes went on stays.
  return update_store([&gone](signin_store& now) { forget_signed_out(now, gone); });
}

}  // namespace tamberlode
