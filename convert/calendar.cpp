/*
 * Converts between a 32-bit count of seconds and date fields with integer arithmetic alone. One
 * direction strips whole years, then months, then the time of day; the other checks the fields and
 * adds the same parts up again. Both rely on the table of days before each month and on the leap
 * year rule, and they share nothing but constants.
 */
#include "convert/calendar.h"

#include <cstdint>

namespace sb {
namespace {

constexpr unsigned DAYS_BEFORE[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

unsigned days_in_year(unsigned year) { return is_leap_year(year) ? 366 : 365; }

// December is handled apart because days_before_month gives 0 for month 13, and the unsigned
// subtraction would wrap.
unsigned days_in_month(unsigned year, unsigned month) {
  if (month == 12) return 31;
  return days_before_month(year, month + 1) - days_before_month(year, month);
}

// The last year whose first day lies within the 32-bit range.
constexpr unsigned LAST_YEAR = 2116;

}  // namespace

bool is_leap_year(unsigned year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_before_month(unsigned year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  return DAYS_BEFORE[is_leap_year(year) ? 1 : 0][month - 1];
}

CalendarTime seconds_to_calendar(uint32_t seconds) {
  CalendarTime t{};
  // 1. 1980-01-01 was a Tuesday.
  t.weekday = static_cast<uint16_t>((seconds / SECONDS_PER_DAY + 2) % 7);
  // 2. Whole years.
  unsigned year = EPOCH_YEAR;
  uint32_t rest = seconds;
  while (rest >= days_in_year(year) * SECONDS_PER_DAY) {
    rest -= days_in_year(year) * SECONDS_PER_DAY;
    ++year;
  }
  // 3. Day of the year and time of day.
  const unsigned day_of_year = rest / SECONDS_PER_DAY;
  rest %= SECONDS_PER_DAY;
  // 4. The last month that starts on or before that day.
  unsigned month = 12;
  while (days_before_month(year, month) > day_of_year) --month;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  // The day of the year counts from 0, hence the + 1: 5184000 seconds is day 60 of 1980, March
  // starts at 60 in a leap year, so the result is March 1.
  t.day = static_cast<uint16_t>(day_of_year - days_before_month(year, month) + 1);
  // 5. Hours, minutes, seconds.
  t.hour = static_cast<uint16_t>(rest / 3600);
  t.minute = static_cast<uint16_t>(rest % 3600 / 60);
  t.second = static_cast<uint16_t>(rest % 60);
  return t;
}

uint32_t calendar_to_seconds(const CalendarTime& t) {
  if (t.year < EPOCH_YEAR || t.year > LAST_YEAR) return 0;
  if (t.month < 1 || t.month > 12) return 0;
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return 0;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return 0;

  uint64_t days = 0;
  for (unsigned year = EPOCH_YEAR; year < t.year; ++year) days += days_in_year(year);
  days += days_before_month(t.year, t.month) + t.day - 1u;
  const uint64_t seconds = days * SECONDS_PER_DAY + t.hour * 3600u + t.minute * 60u + t.second;
  // The 64-bit sum keeps late dates in 2116 from wrapping to a small count: one second past the
  // range is 4294967296 and gives 0.
  return seconds > UINT32_MAX ? 0 : static_cast<uint32_t>(seconds);
}

}  // namespace sb
