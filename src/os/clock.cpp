// The wall clock and the short local time form.
#include "os/clock.hpp"

#include <chrono>
#include <cstdio>

namespace tamberlode {

timestamp now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  timestamp t;
  t.unix_seconds = secs.count();
  t.nanos = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  t.offset_seconds = 0;
  return t;
}

std::string short_local_time(const timestamp& t) {
  // English names whatever the machine's locale: the form is part of the program's output.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto local = local_calendar_time(static_cast<std::time_t>(t.unix_seconds));
  if (!local) return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %d %s %02d:%02d", days[local->tm_wday], local->tm_mday,
                months[local->tm_mon], local->tm_hour, local->tm_min);
  return buf;
}

}  // namespace tamberlode
