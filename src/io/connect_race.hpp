// Connecting to a name that has several addresses: the addresses are raced, one starting
// after another with a short stagger, and the first to connect wins (RFC 8305's way), so one
// address that drops packets, such as a broken IPv6 route, does not use up the time limit.
#pragma once

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "io/cancel_signal.hpp"

namespace tamberlode {

// RFC 8305's recommended connection attempt delay.
inline constexpr std::chrono::milliseconds connect_stagger{250};

// The order in which addresses are tried: the system's order, with the two families taking
// turns, starting with the family of the system's first choice.
std::vector<boost::asio::ip::tcp::endpoint> interleave_families(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

struct race_outcome {
  // None when `socket` is connected to `endpoint`. Otherwise the failure of the last attempt
  // to fail and its endpoint, or operation_aborted when `stop` fired first.
  boost::system::error_code error;
  boost::asio::ip::tcp::endpoint endpoint;
};

// Connects `socket` (unopened) to the first address that answers. An attempt that fails
// starts the next at once; the losers are closed. When `stop` fires, every attempt is closed
// and the race ends. No attempt outlives the call.
boost::asio::awaitable<race_outcome> race_connect(
    boost::asio::ip::tcp::socket& socket,
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints, const cancel_signal& stop,
    std::chrono::steady_clock::duration stagger = connect_stagger);

}  // namespace tamberlode
