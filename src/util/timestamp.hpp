// A point in time together with the UTC offset it was written with, as stored sign-ins and
// the edge's answers carry it. The offset only matters for writing the time back out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tamberlode {

struct timestamp {
  // Seconds since 1970-01-01T00:00:00Z (negative before), plus nanoseconds into that second.
  std::int64_t unix_seconds = zero_unix_seconds;
  std::int32_t nanos = 0;
  // Offset from UTC, in seconds, of the text the time was read from (0 means "Z").
  std::int32_t offset_seconds = 0;

  // The zero time: the first instant of year 1, UTC.
  static constexpr std::int64_t zero_unix_seconds = -62135596800;

  bool is_zero() const noexcept { return unix_seconds == zero_unix_seconds && nanos == 0; }
  friend bool operator==(const timestamp&, const timestamp&) = default;
};

// Strict RFC 3339 date-time ("2025-03-07T09:05:00.5+01:00").
result<timestamp> parse_rfc3339(std::string_view text);

// RFC 3339 with the fraction's trailing zeros trimmed and the offset kept ("Z" when zero).
std::string format_rfc3339(const timestamp& t);

}  // namespace tamberlode
