// The wall clock and the machine's local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "util/timestamp.hpp"

namespace tamberlode {

// The current time (UTC offset 0).
timestamp now();

// "Tue 5 Mar 09:07": the time in the machine's local time zone, English names, no year;
// "?" for a time the system cannot convert.
std::string short_local_time(const timestamp& t);

// The calendar fields of a time in the machine's local time zone. Windows cannot convert times
// before 1970 to local time; those come in UTC there.
std::optional<std::tm> local_calendar_time(std::time_t t);

}  // namespace tamberlode
