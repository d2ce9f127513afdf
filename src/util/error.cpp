// Failures as values.
#include "util/error.hpp"

#include <stdexcept>

namespace tamberlode {

error error::from_code(boost::system::error_code code, std::string_view context) {
  std::string text;
  // An empty context gives the code's bare message, with no leading ": ".
  if (!context.empty()) {
    text.append(context).append(": ");
  }
  text += code.message();
  return make_error(std::move(text), code);
}

error error::wrap(std::string_view prefix) const {
  std::string text(prefix);
  // code_ passes through unchanged, so after any number of wraps callers still test the original
  // cause.
  text.append(": ").append(message_);
  return make_error(std::move(text), code_);
}

error unexpected_failure(std::exception_ptr failure) {
  try {
    // Rethrowing is the only way to reach the exception an exception_ptr holds; one not derived
    // from std::exception gets no detail.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return make_error(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return make_error("unexpected failure");
  }
}

void throw_exception_from_error(const error& e, const boost::source_location&) {
  // The source location is dropped; only the message survives, as a runtime_error.
  throw std::runtime_error(e.message());
}

}  // namespace tamberlode
