// Local time through the Windows C library, which cannot convert times before 1970: those
// show in UTC.
#include "os/clock.hpp"

namespace tamberlode {

std::optional<std::tm> local_calendar_time(std::time_t t) {
  std::tm local{};
  if (localtime_s(&local, &t) != 0 && gmtime_s(&local, &t) != 0) return std::nullopt;
  return local;
}

}  // namespace tamberlode
