// Failures as values: a message for the user and, where one is wrapped, the cause's code.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace tamberlode {

// The message is all the user sees after "tamberlode: ". A wrapping error keeps the
// code of its cause so that callers can still recognise what went wrong underneath.
class error {
 public:
  error() = default;
  // Construction goes through make_error(): an error that could be built from a bare string
  // would make result<std::string> unable to hold a string.
  struct text_tag {};
  error(text_tag, std::string message, boost::system::error_code code)
      : message_(std::move(message)), code_(code) {}

  // An error of the platform layers, its text made from the code, optionally after
  // a few words of context ("connect 127.0.0.1:443: Connection refused").
  static error from_code(boost::system::error_code code, std::string_view context = {});

  // "<prefix>: <this message>", keeping this error's code as the cause.
  error wrap(std::string_view prefix) const;

  const std::string& message() const noexcept { return message_; }
  const boost::system::error_code& code() const noexcept { return code_; }

 private:
  std::string message_;
  boost::system::error_code code_;
};

// An error with a message of the program's own, optionally carrying a cause's code.
inline error make_error(std::string message, boost::system::error_code code = {}) {
  return error(error::text_tag{}, std::move(message), code);
}

// Lets result<T>::value() throw when asked to; the program itself checks results first.
[[noreturn]] void throw_exception_from_error(const error& e, const boost::source_location& loc);

template <class T>
using result = boost::system::result<T, error>;

// What a task ended by an exception leaves for the user: "unexpected failure: <what>".
error unexpected_failure(std::exception_ptr failure);

}  // namespace tamberlode
