// Ctrl-C bound to a cancellation signal for as long as a command wants it: while the binding
// lives, the interrupt fires the signal instead of ending the process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>

#include "io/cancel_signal.hpp"

namespace tamberlode {

class interrupt_binding {
 public:
  interrupt_binding(const boost::asio::any_io_executor& executor, cancel_signal& signal);
  // Releases the binding: a later Ctrl-C ends the process the default way again, and the
  // signal fires if it has not, so that nothing keeps waiting on an interrupt that can no
  // longer come.
  ~interrupt_binding();
  interrupt_binding(const interrupt_binding&) = delete;
  interrupt_binding& operator=(const interrupt_binding&) = delete;

 private:
  boost::asio::signal_set signals_;
  cancel_signal& signal_;
};

}  // namespace tamberlode
