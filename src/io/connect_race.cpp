// The connection race.
//
// Each attempt is a task of its own that reports to the race through shared counters and
// wakes the driver by cancelling its timer; the driver starts attempts, picks the winner,
// closes the rest and waits until every attempt has ended before it returns, so the tasks
// never outlive the state they share. Everything runs on the one event loop: no locks.
#include "io/connect_race.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

std::vector<tcp::endpoint> interleave_families(const std::vector<tcp::endpoint>& endpoints) {
  if (endpoints.empty()) {
    return {};
  }
  const bool first_is_v6 = endpoints.front().address().is_v6();
  std::vector<tcp::endpoint> first_family;
  std::vector<tcp::endpoint> other_family;
  for (const auto& endpoint : endpoints) {
    (endpoint.address().is_v6() == first_is_v6 ? first_family : other_family).push_back(endpoint);
  }
  std::vector<tcp::endpoint> ordered;
  ordered.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
    if (i < first_family.size()) {
      ordered.push_back(first_family[i]);
    }
    if (i < other_family.size()) {
      ordered.push_back(other_family[i]);
    }
  }
  return ordered;
}

namespace {

struct race_state {
  explicit race_state(const net::any_io_executor& executor)
      : wake(executor, clock_type::time_point::max()) {}

  std::deque<tcp::socket> sockets;  // a deque: attempts hold references while more are added
  net::steady_timer wake;
  std::size_t running = 0;
  std::optional<std::size_t> winner;
  bool closing = false;  // no new winner once the driver closes the race
  race_outcome last_failure{net::error::host_not_found, {}};
};

net::awaitable<void> attempt(race_state& race, std::size_t index, tcp::endpoint endpoint) {
  auto [error] = co_await race.sockets[index].async_connect(endpoint,
                                                            net::as_tuple(net::use_awaitable));
  --race.running;
  if (!error && !race.winner && !race.closing) {
    race.winner = index;
  } else {
    if (error && error != net::error::operation_aborted) {
      race.last_failure = {error, endpoint};
    }
    boost::system::error_code ignored;
    race.sockets[index].close(ignored);
  }
  race.wake.cancel();
}

// Waits until an attempt reports, `until` passes or `stop` fires.
net::awaitable<void> wait_for_news(race_state& race, clock_type::time_point until,
                                   const cancel_signal& stop) {
  using namespace net::experimental::awaitable_operators;
  race.wake.expires_at(until);
  co_await (race.wake.async_wait(net::as_tuple(net::use_awaitable)) || stop.wait());
}

}  // namespace

net::awaitable<race_outcome> race_connect(tcp::socket& socket,
                                          const std::vector<tcp::endpoint>& endpoints,
                                          const cancel_signal& stop,
                                          clock_type::duration stagger) {
  const auto executor = co_await net::this_coro::executor;
  const auto order = interleave_families(endpoints);
  race_state race(executor);

  std::size_t next = 0;
  auto next_start = clock_type::now();
  while (!race.winner && !stop.fired()) {
    const bool may_start = race.running == 0 || clock_type::now() >= next_start;
    if (next < order.size() && may_start) {
      const auto& endpoint = order[next];
      const auto index = race.sockets.size();
      race.sockets.emplace_back(executor);
      ++next;
      boost::system::error_code open_error;
      race.sockets[index].open(endpoint.protocol(), open_error);
      if (open_error) {
        race.last_failure = {open_error, endpoint};
        continue;  // e.g. no IPv6 on this machine: the next address at once
      }
      ++race.running;
      net::co_spawn(executor, attempt(race, index, endpoint), net::detached);
      next_start = clock_type::now() + stagger;
      continue;
    }
    if (race.running == 0) {
      break;  // every address failed
    }
    co_await wait_for_news(race, next < order.size() ? next_start : clock_type::time_point::max(),
                           stop);
  }

  race.closing = true;
  if (stop.fired() && race.winner) {
    race.winner.reset();  // the caller stopped the dial: even a connection that won is dropped
  }
  for (std::size_t i = 0; i < race.sockets.size(); ++i) {
    if (!race.winner || i != *race.winner) {
      boost::system::error_code ignored;
      race.sockets[i].close(ignored);
    }
  }
  while (race.running > 0) {
    race.wake.expires_at(clock_type::time_point::max());
    co_await race.wake.async_wait(net::as_tuple(net::use_awaitable));
  }

  if (race.winner) {
    socket = std::move(race.sockets[*race.winner]);
    co_return race_outcome{{}, order[*race.winner]};
  }
  if (stop.fired()) {
    co_return race_outcome{net::error::operation_aborted, race.last_failure.endpoint};
  }
  co_return race.last_failure;
}

}  // namespace tamberlode
