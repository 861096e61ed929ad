#include "convert/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sb {
namespace {

using namespace std::chrono;

struct KnownTime {
  uint32_t seconds;
  CalendarTime time;  // hour, minute, second, day, month, year, weekday
};

void expect_time(const CalendarTime& got, const CalendarTime& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.weekday, want.weekday);
}

TEST(Calendar, KnownTimesBothWays) {
  const KnownTime cases[] = {
      {0, {0, 0, 0, 1, 1, 1980, 2}},                 // a Tuesday
      {5184000, {0, 0, 0, 1, 3, 1980, 6}},           // after a 29-day February
      {126230400, {0, 0, 0, 1, 1, 1984, 0}},         // a Sunday
      {636292800, {12, 0, 0, 29, 2, 2000, 2}},       // 2000 is a leap year
      {763805226, {8, 7, 6, 15, 3, 2004, 1}},
      {0xFFFFFFFF, {6, 28, 15, 7, 2, 2116, 5}},      // the last second
  };
  for (const KnownTime& c : cases) {
    SCOPED_TRACE(c.seconds);
    expect_time(seconds_to_calendar(c.seconds), c.time);
    EXPECT_EQ(calendar_to_seconds(c.time), c.seconds);
  }
}

// Every day of the range against the standard library's civil calendar, each at a different
// time of day, both ways.
TEST(Calendar, EveryDayAgreesWithTheCivilCalendar) {
  const sys_days epoch = sys_days{year{1980} / January / 1};
  const sys_days last = sys_days{year{2116} / February / 7};
  const long day_count = (last - epoch).count() + 1;
  ASSERT_EQ(day_count, 49711);  // 0xFFFFFFFF / 86400 + 1
  long failures = 0;
  for (long d = 0; d < day_count && failures < 10; ++d) {
    const year_month_day ymd{epoch + days{d}};
    const weekday wd{epoch + days{d}};
    uint32_t time_of_day = static_cast<uint32_t>((d * 7919 + 12345) % 86400);
    if (d == day_count - 1) time_of_day %= 23296;  // up to 06:28:15 on the last day
    const uint32_t seconds = static_cast<uint32_t>(d) * 86400u + time_of_day;

    const CalendarTime t = seconds_to_calendar(seconds);
    const bool same = t.year == static_cast<int>(ymd.year()) &&
                      t.month == static_cast<unsigned>(ymd.month()) &&
                      t.day == static_cast<unsigned>(ymd.day()) &&
                      t.weekday == wd.c_encoding() && t.hour == time_of_day / 3600 &&
                      t.minute == time_of_day % 3600 / 60 && t.second == time_of_day % 60 &&
                      calendar_to_seconds(t) == seconds;
    if (!same) {
      ++failures;
      ADD_FAILURE() << "day " << d << " (" << static_cast<int>(ymd.year()) << "-"
                    << static_cast<unsigned>(ymd.month()) << "-"
                    << static_cast<unsigned>(ymd.day()) << "), seconds " << seconds;
    }
  }
}

// Every second of the first day, of a leap day and of the last (partial) day.
TEST(Calendar, EverySecondOfBoundaryDaysRoundTrips) {
  for (const uint32_t first : {0u, 636249600u, 49710u * 86400u}) {
    long failures = 0;
    for (uint32_t s = 0; s < 86400 && failures < 10; ++s) {
      const uint64_t seconds = uint64_t{first} + s;
      if (seconds > UINT32_MAX) break;
      const CalendarTime t = seconds_to_calendar(static_cast<uint32_t>(seconds));
      if (t.hour != s / 3600 || t.minute != s % 3600 / 60 || t.second != s % 60 ||
          calendar_to_seconds(t) != seconds) {
        ++failures;
        ADD_FAILURE() << "seconds " << seconds;
      }
    }
  }
}

TEST(Calendar, LeapYearsAgreeWithTheCivilCalendar) {
  for (int y = 1; y <= 9999; ++y) {
    ASSERT_EQ(is_leap_year(static_cast<unsigned>(y)), year{y}.is_leap()) << y;
  }
  EXPECT_EQ(days_before_month(1981, 3), 59u);
  EXPECT_EQ(days_before_month(1984, 3), 60u);
  EXPECT_EQ(days_before_month(2100, 12), 334u);
  EXPECT_EQ(days_before_month(2000, 0), 0u);
  EXPECT_EQ(days_before_month(2000, 13), 0u);
}

TEST(Calendar, FieldsOutsideTheRangeGiveZero) {
  const CalendarTime invalid[] = {
      // hour, minute, second, day, month, year, weekday
      {0, 0, 0, 1, 0, 2000, 0},      // month 0
      {0, 0, 0, 1, 13, 2000, 0},     // month 13
      {0, 0, 0, 0, 1, 2000, 0},      // day 0
      {0, 0, 0, 32, 1, 2000, 0},     // January 32
      {0, 0, 0, 31, 4, 2000, 0},     // April 31
      {0, 0, 0, 29, 2, 1981, 0},     // not a leap year
      {0, 0, 0, 29, 2, 2100, 0},     // divisible by 100, not by 400
      {24, 0, 0, 1, 1, 2000, 0},     // hour 24
      {0, 60, 0, 1, 1, 2000, 0},     // minute 60
      {0, 0, 60, 1, 1, 2000, 0},     // second 60
      {23, 59, 59, 31, 12, 1979, 0},  // before 1980
      {0, 0, 0, 1, 1, 0, 0},         // no year at all
      {0, 0, 0, 1, 1, 100, 0},       // a parsed text without a year field
      {6, 28, 16, 7, 2, 2116, 0},    // one second past the range
      {0, 0, 0, 8, 2, 2116, 0},
      {0, 0, 0, 1, 1, 2117, 0},
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const CalendarTime& t : invalid) {
    EXPECT_EQ(calendar_to_seconds(t), 0u) << t.year << "-" << t.month << "-" << t.day << " "
                                          << t.hour << ":" << t.minute << ":" << t.second;
  }
  // The weekday is never looked at.
  EXPECT_EQ(calendar_to_seconds(CalendarTime{0, 0, 0, 1, 1, 1984, 6}), 126230400u);
  EXPECT_EQ(calendar_to_seconds(CalendarTime{0, 0, 0, 29, 2, 2000, 0}), 636249600u);
}

}  // namespace
}  // namespace sb
