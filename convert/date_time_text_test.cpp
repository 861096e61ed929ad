#include "convert/date_time_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/calendar.h"

namespace sb {
namespace {

constexpr uint32_t MAR_15_2004_080706 = 763805226;  // a Monday
constexpr uint32_t MAR_15_2004 = 763776000;

uint32_t at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
            uint16_t second = 0) {
  return calendar_to_seconds(CalendarTime{hour, minute, second, day, month, year, 0});
}

const DateTimeNames ENGLISH = {
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    "AM",
    "PM",
};

class DateTimeTextTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_date_time_format(); }

  static void use(const char* text, const DateTimeNames& names = ENGLISH) {
    build_date_time_format(text, names, &g_date_time_format);
  }
  static std::string format(uint32_t seconds) {
    char buffer[64];
    const std::size_t length = format_date_time(buffer, sizeof buffer, seconds);
    EXPECT_EQ(length, std::strlen(buffer));
    return buffer;
  }
};

TEST_F(DateTimeTextTest, FormatsAndParsesBack) {
  struct Case {
    const char* template_text;
    uint32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {"DY/MO/YEAR HR:MI:SC", MAR_15_2004_080706, "15/03/2004 08:07:06"},
      {"year-mo-dy hr:mi:sc", 0, "1980-01-01 00:00:00"},
      {"year-mo-dy hr:mi:sc", 0xFFFFFFFF, "2116-02-07 06:28:15"},
      {"yr.mo.dy", at(2005, 7, 9, 0, 0), "05.07.09"},
      {"yr.mo.dy", at(1980, 7, 9, 0, 0), "80.07.09"},
      {"yr.mo.dy", at(2079, 12, 31, 0, 0), "79.12.31"},
      {"year-mo-dy ah:mi ap", at(2004, 3, 15, 12, 30), "2004-03-15 00:30 PM"},
      {"year-mo-dy ah:mi ap", at(2004, 3, 15, 0, 30), "2004-03-15 00:30 AM"},
      {"year-mo-dy ah:mi ap", at(2004, 3, 15, 23, 59), "2004-03-15 11:59 PM"},
      {"mon dy year", MAR_15_2004, "Mar 15 2004"},  // "mo" is not inside "mon"
      {"mon mo dy year", MAR_15_2004, "Mar 03 15 2004"},
      {"dow dy.mo.year", MAR_15_2004, "Mon 15.03.2004"},
      {"Date: Dy.Mo.Year", MAR_15_2004, "date: 15.03.2004"},  // the template is lowered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.template_text);
    use(c.template_text);
    EXPECT_EQ(format(c.seconds), c.text);
    EXPECT_EQ(parse_date_time(c.text), c.seconds);
  }
}

TEST_F(DateTimeTextTest, TokenPositions) {
  use("mon dy year");
  EXPECT_EQ(g_date_time_format.positions[DT_MON], 0);
  EXPECT_EQ(g_date_time_format.positions[DT_MO], -1);
  EXPECT_EQ(g_date_time_format.positions[DT_DY], 4);
  EXPECT_EQ(g_date_time_format.positions[DT_YEAR], 7);
  EXPECT_EQ(g_date_time_format.positions[DT_YR], -1);
  EXPECT_STREQ(g_date_time_format.template_text, "mon dy year");
  use("MON/MO");
  EXPECT_EQ(g_date_time_format.positions[DT_MON], 0);
  EXPECT_EQ(g_date_time_format.positions[DT_MO], 4);
}

// Tokens whose characters overlap in a template: each is found at its own first occurrence,
// and formatting writes them in the order year, yr, mon, mo, dy, hr, ah, mi, sc, dow, ap, so
// the later one of an overlapping pair keeps the shared characters.
TEST_F(DateTimeTextTest, OverlappingTokens) {
  const struct {
    const char* template_text;
    int first, second;     // the overlapping tokens
    int32_t first_at, second_at;
    uint32_t seconds;
    const char* text;
    uint32_t parsed;
  } cases[] = {
      // "dy" at 0 and "year" at 1: year gives d2004, then dy 15 takes the "2".
      {"dyear", DT_DY, DT_YEAR, 0, 1, MAR_15_2004, "15004", 0},  // year 5004: no time
      // "dy" at 0 and "yr" at 1: yr gives d04, then dy 15 takes the "0".
      {"dyr", DT_DY, DT_YR, 0, 1, MAR_15_2004, "154", 0},
      // "ah" at 11 and "hr" at 12: hr gives a14, then ah 02 takes the "1"; parsing reads the
      // hour from hr, here 24: no time.
      {"dy/mo/year ahr:mi", DT_AH, DT_HR, 11, 12, at(2004, 3, 15, 14, 7), "15/03/2004 024:07",
       0},
      // "mo" before "mon" is not looked for again.
      {"dy mo mon year", DT_MO, DT_MON, 3, 6, MAR_15_2004, "15 03 Mar 2004", MAR_15_2004},
      // "mo" inside the first "mon" is, and may then lie in a later "mon".
      {"dy mon mon year", DT_MON, DT_MO, 3, 7, MAR_15_2004, "15 Mar 03n 2004", MAR_15_2004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_text);
    use(c.template_text);
    EXPECT_EQ(g_date_time_format.positions[c.first], c.first_at);
    EXPECT_EQ(g_date_time_format.positions[c.second], c.second_at);
    EXPECT_EQ(format(c.seconds), c.text);
    EXPECT_EQ(parse_date_time(c.text), c.parsed);
  }
}

TEST_F(DateTimeTextTest, ParsingReadsNumbersLikeAtoi) {
  use("dy/mo/year hr:mi:sc");
  EXPECT_EQ(parse_date_time(" 5/ 3/2004  8: 7: 6"), at(2004, 3, 5, 8, 7, 6));
  EXPECT_EQ(parse_date_time("+5/3x/2004 08:07:06"), at(2004, 3, 5, 8, 7, 6));
  EXPECT_EQ(parse_date_time("15/03/2004 08:07"), at(2004, 3, 15, 8, 7, 0));  // "sc" past the end
  EXPECT_EQ(parse_date_time("15/03/2004 xx:07:06"), at(2004, 3, 15, 0, 7, 6));  // no digits: 0
  // Fields that make no time give 0: a negative day, a month 13, February 30, a short text.
  EXPECT_EQ(parse_date_time("-5/03/2004 08:07:06"), 0u);
  EXPECT_EQ(parse_date_time("15/13/2004 08:07:06"), 0u);
  EXPECT_EQ(parse_date_time("30/02/2004 08:07:06"), 0u);
  EXPECT_EQ(parse_date_time("15/03"), 0u);
  EXPECT_EQ(parse_date_time(""), 0u);
  EXPECT_EQ(parse_date_time(nullptr), 0u);

  use("dy/mo hr:mi");  // no year field: year 100, no valid time
  EXPECT_EQ(parse_date_time("15/03 08:07"), 0u);
  use("mon dy year");
  EXPECT_EQ(parse_date_time("Xyz 15 2004"), 0u);  // no month name matches
  EXPECT_EQ(parse_date_time("mar 15 2004"), 0u);  // names compare exactly
}

TEST_F(DateTimeTextTest, NamesAndMarkersAreCutAndPadded) {
  DateTimeNames names = ENGLISH;
  names.months[2] = "March";
  names.months[4] = "Ma";
  names.days[1] = "Monday";
  names.am = "a.m.";
  names.pm = "P";
  use("mon dow ap", names);
  EXPECT_STREQ(g_date_time_format.month_names[2], "Mar");
  EXPECT_STREQ(g_date_time_format.day_names[1], "Mon");
  EXPECT_STREQ(g_date_time_format.am_marker, "a.");
  EXPECT_STREQ(g_date_time_format.pm_marker, "P");
  EXPECT_EQ(format(MAR_15_2004_080706), "Mar Mon a.");
  EXPECT_EQ(format(at(2004, 5, 17, 13, 0)), "Ma  Mon P ");

  use("year-mon-dy ah ap", names);
  EXPECT_EQ(parse_date_time("2004-Ma -17 01 P "), at(2004, 5, 17, 13, 0));
  EXPECT_EQ(parse_date_time("2004-Ma -17 01 PM"), at(2004, 5, 17, 1, 0));  // not the marker

  DateTimeNames empty{};
  use("mon ap", empty);
  EXPECT_EQ(format(MAR_15_2004_080706), "      ");  // 3 + 1 + 2
}

TEST_F(DateTimeTextTest, TemplateIsCutAtFortyCharacters) {
  // 38 characters, then "year": the cut template ends in "ye", which is no token.
  const std::string text = std::string("dy.mo ") + std::string(32, '_') + "year";
  use(text.c_str());
  EXPECT_EQ(std::strlen(g_date_time_format.template_text), 40u);
  EXPECT_EQ(g_date_time_format.positions[DT_YEAR], -1);
  EXPECT_EQ(format(MAR_15_2004_080706), "15.03 " + std::string(32, '_') + "ye");

  // A token that ends exactly at the fortieth character is kept.
  const std::string fits = std::string(38, '_') + "sc";
  use(fits.c_str());
  EXPECT_EQ(g_date_time_format.positions[DT_SC], 38);
  EXPECT_EQ(format(6), std::string(38, '_') + "06");
}

TEST_F(DateTimeTextTest, FieldPassingTheEndOfTheTemplateIsNotFormatted) {
  use("dy.mo.yr");
  g_date_time_format.positions[DT_YEAR] = 6;  // "yr" position, four characters wide
  EXPECT_EQ(format(MAR_15_2004_080706), "15.03.04");
}

TEST_F(DateTimeTextTest, OutputIsCutToTheBuffer) {
  use("dy/mo/year");
  char buffer[8];
  for (std::size_t size = 0; size <= 6; ++size) {
    SCOPED_TRACE(size);
    std::memset(buffer, 0x42, sizeof buffer);
    const std::size_t length = format_date_time(buffer, size, MAR_15_2004_080706);
    EXPECT_EQ(length, size == 0 ? 0 : size - 1);
    if (size != 0) {
      EXPECT_EQ(std::string(buffer), std::string("15/03/2004").substr(0, size - 1));
    }
    for (std::size_t i = size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x42) << i;
  }
}

// The catalogue defines none of the keys yet, so each stands for itself.
TEST_F(DateTimeTextTest, SetUpFromACatalogueWithoutTheKeys) {
  setup_date_time_format();
  EXPECT_STREQ(g_date_time_format.template_text, "datetime");
  for (const int32_t position : g_date_time_format.positions) EXPECT_EQ(position, -1);
  EXPECT_EQ(format(MAR_15_2004_080706), "datetime");
  EXPECT_STREQ(g_date_time_format.month_names[0], "MO0");
  EXPECT_STREQ(g_date_time_format.month_names[11], "M11");
  EXPECT_STREQ(g_date_time_format.day_names[6], "DOW");
  EXPECT_STREQ(g_date_time_format.am_marker, "DA");
  EXPECT_STREQ(g_date_time_format.pm_marker, "DP");

  load_date_time_format("hr:mi");
  EXPECT_EQ(format(MAR_15_2004_080706), "08:07");
}

TEST_F(DateTimeTextTest, NothingLoadedFormatsAsEmptyText) {
  reset_date_time_format();
  EXPECT_EQ(format(MAR_15_2004_080706), "");
  EXPECT_EQ(parse_date_time("15/03/2004"), 0u);
}

}  // namespace
}  // namespace sb
