#include "convert/time_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sb {
namespace {

// byte_count, bcd, hour, minute, second, century, year, month, day, weekday positions,
// weekday_from_1, day_from_1, month_from_1.
constexpr TimeLayout YMDHMS_BCD{6, 1, 3, 4, 5, -1, 0, 1, 2, -1, 0, 1, 1};

bool same_layout(const TimeLayout& a, const TimeLayout& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string describe(const TimeLayout& l) {
  std::string s;
  for (int16_t v : {l.byte_count, l.bcd, l.hour_pos, l.minute_pos, l.second_pos, l.century_pos,
                    l.year_pos, l.month_pos, l.day_pos, l.weekday_pos, l.weekday_from_1,
                    l.day_from_1, l.month_from_1}) {
    s += std::to_string(v) + " ";
  }
  return s;
}

TEST(TimeLayout, ParsesEachToken) {
  struct Case {
    const char* text;
    TimeLayout layout;
  };
  const Case cases[] = {
      {"BCD,YR,MO,DY,HR,MI,SC", YMDHMS_BCD},
      {"BCD YR MO DY HR MI SC", YMDHMS_BCD},         // spaces separate as commas do
      {"  ,BCD, ,YR ,MO,, DY HR,MI SC, ", YMDHMS_BCD},  // runs of separators
      {"bcd,yr,Mo,dY,hr,mi,sc", YMDHMS_BCD},         // case does not matter
      {"BIN,X,YR,MO,DY", {4, 0, -1, -1, -1, -1, 1, 2, 3, -1, 0, 1, 1}},
      {"BIN,YP,YR,MO1,DY1,DOW1", {5, 0, -1, -1, -1, 0, 1, 2, 3, 4, 1, 1, 1}},
      {"BIN,MO0,DY0,DOW0", {3, 0, -1, -1, -1, -1, -1, 0, 1, 2, 0, 0, 0}},
      {"BIN,DOW,x,X", {3, 0, -1, -1, -1, -1, -1, -1, -1, 0, 1, 0, 0}},
      {"BIN", {0, 0, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0}},
      // A field named twice keeps its last naming, counting base included.
      {"BIN,HR,HR", {2, 0, 1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0}},
      {"BIN,MO1,MO0", {2, 0, -1, -1, -1, -1, -1, 1, -1, -1, 0, 0, 0}},
      {"BIN,DY0,DY", {2, 0, -1, -1, -1, -1, -1, -1, 1, -1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeLayout layout{};
    ASSERT_EQ(parse_time_layout(c.text, &layout), 0);
    EXPECT_TRUE(same_layout(layout, c.layout)) << describe(layout);
  }
}

TEST(TimeLayout, FaultyTextsFailAndLeaveAnEmptyLayout) {
  const char* faulty[] = {
      "",          " , ,",          "YR,MO,DY",       // no coding first
      "HEX,YR",    "BCDX,YR",       "BC,YR",
      "BCD,YR,QQ", "BCD,YR;MO",     "BCD,\tYR",       // only commas and spaces separate
      "BCD,X1",    "BCD,DOW2",      "BCD,MO,MO2",     "BCD,YR,MO,DY,HR,MI,SC,MS",
  };
  for (const char* text : faulty) {
    SCOPED_TRACE(text);
    TimeLayout layout;
    std::memset(&layout, 0x42, sizeof layout);
    EXPECT_EQ(parse_time_layout(text, &layout), -1);
    EXPECT_TRUE(same_layout(layout, empty_time_layout())) << describe(layout);
  }
  TimeLayout layout{};
  EXPECT_EQ(parse_time_layout(nullptr, &layout), -1);
}

TEST(TimeLayout, RecordIsBoundedByOneMessagePayload) {
  std::string text = "BIN";
  for (int i = 0; i < TIME_LAYOUT_MAX_BYTES - 1; ++i) text += ",X";
  text += ",SC";
  TimeLayout layout{};
  ASSERT_EQ(parse_time_layout(text.c_str(), &layout), 0);
  EXPECT_EQ(layout.byte_count, TIME_LAYOUT_MAX_BYTES);
  EXPECT_EQ(layout.second_pos, TIME_LAYOUT_MAX_BYTES - 1);

  text += ",X";
  EXPECT_EQ(parse_time_layout(text.c_str(), &layout), -1);
}

TEST(TimeLayout, TheTextIsNotChanged) {
  char text[] = "bcd,yr,mo";
  TimeLayout layout{};
  ASSERT_EQ(parse_time_layout(text, &layout), 0);
  EXPECT_STREQ(text, "bcd,yr,mo");
}

// The catalogue defines no TIMn key yet: every key stands for itself, so each of the ten
// layouts is missing, and all ten are attempted.
TEST(TimeLayout, LoadingFromACatalogueWithoutTheKeysFails) {
  reset_time_layouts();
  g_time_layouts.layouts[9].byte_count = 5;  // stale content is not kept
  EXPECT_EQ(load_time_layout(0), -1);
  EXPECT_EQ(load_time_layout(-1), -1);
  EXPECT_EQ(load_time_layout(TIME_LAYOUT_COUNT), -1);
  EXPECT_EQ(load_time_layouts(), -1);
  EXPECT_NE(setup_time_layouts(), 0);
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    EXPECT_TRUE(same_layout(*time_layout(n), empty_time_layout())) << n;
  }
  EXPECT_EQ(time_layout(-1), nullptr);
  EXPECT_EQ(time_layout(TIME_LAYOUT_COUNT), nullptr);
  reset_time_layouts();
}

}  // namespace
}  // namespace sb
