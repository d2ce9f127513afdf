// The logout command: revokes the selected sign-ins at their edges, one after the other,
// forgets them whatever the edges said, and writes the store back once at the end.
#include <chrono>
#include <string>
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

net::awaitable<result<void>> sign_out(signin_store& store, std::vector<std::string> keys) {
  const auto executor = co_await net::this_coro::executor;
  for (const auto& key : keys) {
    const signin& s = store.at(key);
    cancel_signal limit(executor);
    // Whatever the edge answers, or if it does not, the token is no longer ours to keep.
    co_await with_deadline(revoke(limit, s.Host, s.EdgeIP, s.Token),
                           {.deadline = deadline_after(revoke_time_limit)},
                           [&limit] { limit.fire(); });
    store.erase(key);
    write_stdout("Signed out of " + visible(key) + ".\n");  // the key is the file's text
  }
  co_return result<void>{};
}

}  // namespace

command_result logout(const arguments& args) {
  auto store = load_store();
  if (!store) {
    return store.error();
  }
  auto keys = select_sign_outs(*store, args);
  if (!keys.empty()) {
    task_runner runner;
    auto done = runner.run(sign_out(*store, std::move(keys)));
    if (!done) {
      return done.error();
    }
  }
  // Saved in every case, also when nothing was selected.
  return save_store(*store);
}

}  // namespace tamberlode
