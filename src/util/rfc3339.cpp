// Reading and writing RFC 3339 date-times, the form in which the store file and the edge's
// answers carry points in time.
//
// The calendar arithmetic is the proleptic Gregorian days-from-civil / civil-from-days pair,
// exact for every year the text form can hold (0000 to 9999) without touching the C library,
// whose time functions differ between platforms before 1970.
#include "util/timestamp.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/quote.hpp"

namespace tamberlode {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Gregorian rule: 2000 is a leap year but 1900 is not, since it divides by 100 and not by 400.
constexpr bool is_leap(std::int64_t y) noexcept {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// m must be 1 to 12 or the array index goes out of range; parse_rfc3339 checks the month before
// calling this.
constexpr int days_in_month(std::int64_t y, int m) noexcept {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
  // Counts years from March, so that February's leap day ends the year; January and February
  // belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // Rounds down rather than toward zero, so years before 0 fall into the era below.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                    // [0, 399]
  // Day of the March-based year: March 1 gives (0+2)/5+0 = 0, and January 1 gives (1530+2)/5 =
  // 306.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // The constant shifts the count so that 1970-01-01 is day 0, as the first static_assert below
  // checks.
  return era * 146097 + doe - 719468;
}

struct civil_date {
  std::int64_t year;
  int month;
  int day;
};

// Inverse of days_from_civil: the same March-based eras, worked backwards from a day count.
constexpr civil_date civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Turns the March-based index back into a calendar month: mp 10 and 11 become January and
  // February.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February are counted in the next calendar year, undoing the shift days_from_civil
  // makes.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
// Ties the default timestamp to the first instant of year 1, so that is_zero and this arithmetic
// agree.
static_assert(days_from_civil(1, 1, 1) * seconds_per_day == timestamp::zero_unix_seconds);

// Division that rounds down: floor_div(-1, 86400) is -1, so one second before 1970 lands on day -1
// at second 86399.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Reads the text piece by piece; every read checks what it needs and fails softly so that
// the caller ends up with one error for any malformed text.
class cursor {
 public:
  explicit cursor(std::string_view text) : text_(text) {}

  // Takes exactly count digits or fails; on failure pos_ does not move and value is left
  // untouched.
  bool digits(std::size_t count, int& value) {
    if (text_.size() - pos_ < count) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += count;
    value = v;
    return true;
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool peek_digit() const {
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }
  // Returns '\0' past the end, which the zone check then rejects like any other wrong character.
  char next() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// value must not be negative; pads with zeros to width, e.g. (7, 2) gives "07", and never
// truncates a longer number.
void append_digits(std::string& out, std::int64_t value, int width) {
  std::array<char, 24> buf{};
  int n = 0;
  do {
    buf[static_cast<std::size_t>(n++)] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[static_cast<std::size_t>(--n)];
}

}  // namespace

result<timestamp> parse_rfc3339(std::string_view text) {
  const auto fail = [&] {
    return make_error("cannot parse " + quote(text) + " as an RFC 3339 date-time");
  };
  cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') ||
      !c.digits(2, day) || !c.literal('T') || !c.digits(2, hour) || !c.literal(':') ||
      !c.digits(2, minute) || !c.literal(':') || !c.digits(2, second)) {
    return fail();
  }
  // The month is checked before days_in_month sees it, so its index stays in range; a leap second
  // (:60) is rejected.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail();
  }

  std::int32_t nanos = 0;
  if (c.literal('.')) {
    // A dot must be followed by at least one digit.
    if (!c.peek_digit()) return fail();
    // Digits past the ninth are below a nanosecond and are dropped, not rounded.
    int count = 0;
    while (c.peek_digit()) {
      const int digit = c.next() - '0';
      if (count < 9) nanos = nanos * 10 + digit;
      ++count;
    }
    // Pads to nanoseconds: ".5" becomes 500000000.
    for (; count < 9; ++count) nanos *= 10;
  }

  std::int32_t offset = 0;
  // Only 'Z', '+' or '-' may follow; a lower-case 'z' fails here.
  const char zone = c.next();
  if (zone == '+' || zone == '-') {
    int off_hours = 0, off_minutes = 0;
    if (!c.digits(2, off_hours) || !c.literal(':') || !c.digits(2, off_minutes) || off_hours > 23 ||
        off_minutes > 59) {
      return fail();
    }
    // "+01:00" gives 3600 and "-05:30" gives -19800.
    offset = (off_hours * 3600 + off_minutes * 60) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z') {
    return fail();
  }
  // Any text after the offset makes the whole string fail.
  if (!c.at_end()) return fail();

  timestamp t;
  // Subtracting the offset gives UTC: 09:05:00+01:00 is stored as 08:05:00Z.
  t.unix_seconds = days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 +
                   second - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

std::string format_rfc3339(const timestamp& t) {
  // The wall-clock time at the stored offset is what the text shows.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  // Rounds down, so times before 1970 still give a time of day from 0 to 86399.
  const std::int64_t days = floor_div(local, seconds_per_day);
  const std::int64_t secs = local - days * seconds_per_day;
  const civil_date date = civil_from_days(days);

  std::string out;
  out.reserve(35);
  // A year below 0 occurs only for seconds before year 0; it is written with a leading minus.
  if (date.year < 0) out += '-';
  append_digits(out, date.year < 0 ? -date.year : date.year, 4);
  out += '-';
  append_digits(out, date.month, 2);
  out += '-';
  append_digits(out, date.day, 2);
  out += 'T';
  append_digits(out, secs / 3600, 2);
  out += ':';
  append_digits(out, secs / 60 % 60, 2);
  out += ':';
  append_digits(out, secs % 60, 2);

  if (t.nanos > 0) {
    std::string fraction;
    append_digits(fraction, t.nanos, 9);
    // nanos is above 0, so a non-zero digit exists: 500000000 is written as ".5".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }

  // A zero offset is always written as "Z", so text read with "+00:00" comes back out as "Z".
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    // Any seconds in the offset are dropped; parse_rfc3339 only ever stores whole minutes.
    const std::int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
    out += t.offset_seconds < 0 ? '-' : '+';
    append_digits(out, minutes / 60, 2);
    out += ':';
    append_digits(out, minutes % 60, 2);
  }
  return out;
}

}  // namespace tamberlode
