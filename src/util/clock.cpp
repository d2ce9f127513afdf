// The wall clock and the short local time form.
#include <chrono>
#include <ctime>

#include "util/timestamp.hpp"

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
  const std::time_t secs = static_cast<std::time_t>(t.unix_seconds);
  std::tm local{};
#ifdef _WIN32
  // The Windows C library cannot convert times before 1970; those show in UTC.
  if (localtime_s(&local, &secs) != 0 && gmtime_s(&local, &secs) != 0) return "?";
#else
  if (localtime_r(&secs, &local) == nullptr) return "?";
#endif
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %d %s %02d:%02d", days[local.tm_wday], local.tm_mday,
                months[local.tm_mon], local.tm_hour, local.tm_min);
  return buf;
}

}  // namespace tamberlode
