// Ctrl-C bound to a cancellation signal.
#include "io/interrupt.hpp"

#include <csignal>

namespace tamberlode {

interrupt_binding::interrupt_binding(const boost::asio::any_io_executor& executor,
                                     cancel_signal& signal)
    : signals_(executor, SIGINT), signal_(signal) {
  // The handler runs only while the binding lives: the destructor cancels the wait, and a
  // cancelled wait must not touch the signal, which may be gone by then.
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) {
      signal_.fire();
    }
  });
}

interrupt_binding::~interrupt_binding() {
  boost::system::error_code ignored;
  // Removing the last registration puts the default handling of SIGINT back.
  signals_.clear(ignored);
  signals_.cancel(ignored);
  signal_.fire();
}

}  // namespace tamberlode
