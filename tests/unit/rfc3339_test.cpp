// RFC 3339 date-times: strict reading, exact instants across the whole 0000-9999 range, the
// offset kept for writing back, and the trimmed written form.
#include "util/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamberlode {
namespace {

// Each case gives the instant as Unix seconds plus nanoseconds, and the offset as written, in
// seconds. Seconds are floored, so 23:59:59.25 on the last day of 1969 is -1 s plus 250000000 ns.
// 09:05+01:00 and 02:35-05:30 are both 08:05 UTC, hence the same seconds. +00:00 and -00:00 both
// give offset 0, like Z.
TEST(Rfc3339, ParsesValidTimes) {
  struct Case {
    const char* name;
    const char* text;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    std::int32_t offset_seconds;
  };
  // Year 0 is a leap year, so 1 March lies 31 + 29 = 60 days after 1 January. +23:59 is 86340 s,
  // so 23:59 local time at that offset is 00:00 UTC. Fraction digits past the ninth are dropped,
  // not rounded, so .1234567899 gives 123456789 ns.
  const Case cases[] = {
      {"positive offset", "2025-03-07T09:05:00+01:00", 1741334700, 0, 3600},
      {"negative offset with minutes", "2025-03-07T02:35:00-05:30", 1741334700, 0, -19800},
      {"utc", "1970-01-01T00:00:00Z", 0, 0, 0},
      {"plus zero counts as utc", "1970-01-01T00:00:00+00:00", 0, 0, 0},
      {"minus zero counts as utc", "1970-01-01T00:00:00-00:00", 0, 0, 0},
      {"before 1970", "1969-12-31T23:59:59Z", -1, 0, 0},
      {"zero time", "0001-01-01T00:00:00Z", timestamp::zero_unix_seconds, 0, 0},
      {"year 0", "0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"year 0 is a leap year", "0000-03-01T00:00:00Z", -62167219200 + 60 * 86400, 0, 0},
      {"last instant", "9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
      {"leap day", "2024-02-29T12:00:00Z", 1709208000, 0, 0},
      {"leap day of a 400th year", "2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"largest offset", "1970-01-01T23:59:00+23:59", 0, 0, 86340},
      {"one fraction digit", "1970-01-01T00:00:00.5Z", 0, 500000000, 0},
      {"nine fraction digits", "1970-01-01T00:00:00.000000001Z", 0, 1, 0},
      {"digits past the ninth are dropped", "1970-01-01T00:00:00.1234567899Z", 0, 123456789, 0},
      {"only dropped digits", "1970-01-01T00:00:00.0000000009Z", 0, 0, 0},
      {"fraction before 1970", "1969-12-31T23:59:59.25Z", -1, 250000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset_seconds, c.offset_seconds);
  }
}

// Only the exact form passes: a four-digit year and two-digit fields, upper-case T and Z, a point
// followed by at least one digit, and a signed hh:mm offset below 24:00 with minutes below 60. The
// date must be a real calendar date, the hour below 24 and the second not 60, with no text before
// or after.
TEST(Rfc3339, RejectsMalformedTimes) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"date only", "2025-03-07"},
      {"no zone", "2025-03-07T09:05:00"},
      {"blank for T", "2025-03-07 09:05:00Z"},
      {"lower-case t", "2025-03-07t09:05:00Z"},
      {"lower-case z", "2025-03-07T09:05:00z"},
      {"short month", "2025-3-07T09:05:00Z"},
      {"five-digit year", "20250-03-07T09:05:00Z"},
      {"negative year", "-0001-01-01T00:00:00Z"},
      {"month 0", "2025-00-07T09:05:00Z"},
      {"month 13", "2025-13-07T09:05:00Z"},
      {"day 0", "2025-03-00T09:05:00Z"},
      {"31 April", "2025-04-31T09:05:00Z"},
      {"29 February of a common year", "2025-02-29T09:05:00Z"},
      {"29 February of 1900", "1900-02-29T09:05:00Z"},
      {"hour 24", "2025-03-07T24:00:00Z"},
      {"minute 60", "2025-03-07T09:60:00Z"},
      {"leap second", "2016-12-31T23:59:60Z"},
      {"point without digits", "2025-03-07T09:05:00.Z"},
      {"comma fraction", "2025-03-07T09:05:00,5Z"},
      {"offset hour 24", "2025-03-07T09:05:00+24:00"},
      {"offset minute 60", "2025-03-07T09:05:00+01:60"},
      {"offset without colon", "2025-03-07T09:05:00+0100"},
      {"offset without minutes", "2025-03-07T09:05:00+01"},
      {"trailing blank", "2025-03-07T09:05:00Z "},
      {"leading blank", " 2025-03-07T09:05:00Z"},
      {"text after offset", "2025-03-07T09:05:00+01:00x"},
      {"not a time", "xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_rfc3339(c.text).has_value());
  }
}

// The message quotes the text that could not be read.
TEST(Rfc3339, ErrorNamesTheText) {
  const auto t = parse_rfc3339("xyz");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "cannot parse \"xyz\" as an RFC 3339 date-time");
}

// A written form keeps the offset it was read with, writes a zero offset as Z, trims trailing
// fraction zeros and drops an all-zero fraction. Each written text is parsed again and must equal
// the first value, offset included. The last two cases put the local fields at the very edges of
// years 0000 and 9999, while the UTC instant lies nearly a day inside them.
TEST(Rfc3339, WritesTheCanonicalForm) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"offset kept", "2025-03-07T09:05:00+01:00", "2025-03-07T09:05:00+01:00"},
      {"negative offset kept", "2025-03-07T02:35:00-05:30", "2025-03-07T02:35:00-05:30"},
      {"zero offset as Z", "2025-03-07T09:05:00+00:00", "2025-03-07T09:05:00Z"},
      {"minus zero as Z", "2025-03-07T09:05:00-00:00", "2025-03-07T09:05:00Z"},
      {"trailing zeros trimmed", "2025-03-07T09:05:00.500000000Z", "2025-03-07T09:05:00.5Z"},
      {"zero fraction dropped", "2025-03-07T09:05:00.000Z", "2025-03-07T09:05:00Z"},
      {"fraction truncated to nine", "2025-03-07T09:05:00.1234567891Z",
       "2025-03-07T09:05:00.123456789Z"},
      {"before 1970", "1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
      {"year 0 at an offset", "0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00+01:00"},
      {"last instant at an offset", "9999-12-31T23:59:59.999999999+23:59",
       "9999-12-31T23:59:59.999999999+23:59"},
      {"first instant at a negative offset", "0000-01-01T00:00:00-23:59",
       "0000-01-01T00:00:00-23:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    const std::string written = format_rfc3339(*t);
    EXPECT_EQ(written, c.written);
    const auto again = parse_rfc3339(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *t);
  }
}

// A default timestamp is the zero time, 0001-01-01 UTC, and counts as is_zero. A value built by
// hand is written in its offset's local time: Unix second 0 at +3600 is 01:00 on 1 January 1970,
// and at -3600 it is 23:00 on 31 December 1969.
TEST(Rfc3339, WritesTheZeroTimeAndBuiltValues) {
  EXPECT_EQ(format_rfc3339(timestamp{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(timestamp{}.is_zero());
  timestamp t;
  t.unix_seconds = 0;
  t.offset_seconds = 3600;
  EXPECT_EQ(format_rfc3339(t), "1970-01-01T01:00:00+01:00");
  t.offset_seconds = -3600;
  EXPECT_EQ(format_rfc3339(t), "1969-12-31T23:00:00-01:00");
}

}  // namespace
}  // namespace tamberlode
