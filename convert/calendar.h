// Calendar arithmetic on the task's time base: an unsigned 32-bit count of seconds since
// 1980-01-01 00:00:00, without time zones or leap seconds. The largest count, 0xFFFFFFFF, is
// 2116-02-07 06:28:15.
#pragma once

#include <cstdint>

namespace sb {

struct CalendarTime {
  uint16_t hour;     // 0..23
  uint16_t minute;   // 0..59
  uint16_t second;   // 0..59
  uint16_t day;      // 1..31
  uint16_t month;    // 1..12
  uint16_t year;     // four digits
  uint16_t weekday;  // 0 = Sunday .. 6 = Saturday
};

inline constexpr uint16_t EPOCH_YEAR = 1980;
inline constexpr uint32_t SECONDS_PER_DAY = 86400;

// Divisible by 4, and either not by 100 or by 400.
bool is_leap_year(unsigned year);

// Days of the year before the first of `month` (1..12); 0 for a month outside 1..12.
unsigned days_before_month(unsigned year, unsigned month);

// Every field of the time; the weekday of 1980-01-01 was a Tuesday.
CalendarTime seconds_to_calendar(uint32_t seconds);

// The seconds of a valid date and time from 1980-01-01 00:00:00 to 2116-02-07 06:28:15; the
// weekday is not looked at. Anything else (month 0 or above 12, a day the month lacks, hour
// above 23, minute or second above 59, a time outside that range) gives 0, the same value that
// a record too short for its layout decodes to.
uint32_t calendar_to_seconds(const CalendarTime& time);

}  // namespace sb
