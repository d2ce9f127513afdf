// Local time through the C library's thread-safe conversion.
#include "os/clock.hpp"

namespace tamberlode {

std::optional<std::tm> local_calendar_time(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local;
}

}  // namespace tamberlode
