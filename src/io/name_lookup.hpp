// Host name lookups that never hold the program up: each runs on a thread of its own, side by
// side with any other, and one that is cancelled or outlived is abandoned, not waited for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace tamberlode {

struct lookup_result {
  boost::system::error_code error;  // operation_aborted when cancelled
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the order the system gave them
};

// One lookup at a time per object. An address literal is answered at once, without a thread.
class name_lookup {
 public:
  explicit name_lookup(const boost::asio::any_io_executor& executor);
  name_lookup(const name_lookup&) = delete;
  name_lookup& operator=(const name_lookup&) = delete;
  // Abandons a lookup still running: its thread finishes alone and its answer is dropped.
  ~name_lookup();

  boost::asio::awaitable<lookup_result> resolve(std::string host, std::string port);

  // Ends a lookup in flight at once with operation_aborted, unless its answer is already in.
  void cancel() noexcept;

  struct mailbox;  // shared with the lookup's thread

 private:
  void abandon() noexcept;

  boost::asio::any_io_executor executor_;
  // Never expires: the answer's arrival or cancel() cancels the wait.
  boost::asio::steady_timer wake_;
  std::shared_ptr<mailbox> box_;
};

}  // namespace tamberlode
