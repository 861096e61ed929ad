#include "convert/time_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/calendar.h"

namespace sb {
namespace {

constexpr uint32_t MAR_15_2004_080706 = 763805226;
constexpr uint32_t SUN_JAN_1_1984 = 126230400;

TimeLayout layout_of(const char* text) {
  TimeLayout layout{};
  EXPECT_EQ(parse_time_layout(text, &layout), 0) << text;
  return layout;
}

struct RecordCase {
  const char* layout;
  std::vector<unsigned char> bytes;
  uint32_t seconds;
};

// Records that decode to the seconds and that encoding the seconds gives back exactly.
TEST(TimeFields, RecordsBothWays) {
  const RecordCase cases[] = {
      {"BCD,YR,MO,DY,HR,MI,SC", {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}, MAR_15_2004_080706},
      {"BIN,YR,MO,DY,HR,MI,SC", {0x04, 0x03, 0x0F, 0x08, 0x07, 0x06}, MAR_15_2004_080706},
      {"BCD,YP,YR,MO,DY,HR,MI,SC", {0x20, 0x04, 0x03, 0x15, 0x08, 0x07, 0x06},
       MAR_15_2004_080706},
      {"BIN,SC,MI,HR,DY0,MO0,YR", {6, 7, 8, 14, 2, 4}, MAR_15_2004_080706},  // counted from 0
      {"BCD,YP,YR,MO,DY", {0x20, 0x05, 0x01, 0x01}, calendar_to_seconds({0, 0, 0, 1, 1, 2005, 0})},
      {"BIN,YR,MO,DY", {80, 1, 1}, 0},                                // YR 80 is 1980
      {"BIN,YR,MO,DY", {79, 1, 1}, calendar_to_seconds({0, 0, 0, 1, 1, 2079, 0})},
      {"BIN,YP,YR,MO,DY", {19, 98, 12, 31}, calendar_to_seconds({0, 0, 0, 31, 12, 1998, 0})},
      {"BIN,YR,MO0,DY", {84, 0, 1}, SUN_JAN_1_1984},                  // MO0: 0 is January
      {"BIN,YR,MO1,DY", {84, 1, 1}, SUN_JAN_1_1984},                  // MO1: 1 is January
      {"BIN,YR,MO,DY,DOW", {84, 1, 1, 1}, SUN_JAN_1_1984},            // Sunday 1
      {"BIN,YR,MO,DY,DOW0", {84, 1, 1, 0}, SUN_JAN_1_1984},           // Sunday 0
      {"BIN,YR,MO,DY,DOW", {84, 1, 7, 7}, SUN_JAN_1_1984 + 6 * 86400},   // Saturday 7
      {"BIN,YR,MO,DY,DOW0", {84, 1, 7, 6}, SUN_JAN_1_1984 + 6 * 86400},  // Saturday 6
      {"BCD,X,YR,MO,DY,X", {0x00, 0x04, 0x03, 0x15, 0x00}, MAR_15_2004_080706 - 29226},
      {"BIN,YP,YR,MO,DY,HR,MI,SC", {21, 16, 2, 7, 6, 28, 15}, 0xFFFFFFFF},  // the last second
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.layout);
    const TimeLayout layout = layout_of(c.layout);
    ASSERT_EQ(static_cast<std::size_t>(layout.byte_count), c.bytes.size());
    EXPECT_EQ(decode_time_record(c.bytes.data(), c.bytes.size(), layout), c.seconds);

    std::vector<unsigned char> buffer(c.bytes.size() + 2, 0x42);
    ASSERT_EQ(encode_time_record(buffer.data(), buffer.size(), c.seconds, layout), 0);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.end() - 2), c.bytes);
    EXPECT_EQ(buffer[c.bytes.size()], 0x42);  // nothing past byte_count
    EXPECT_EQ(buffer[c.bytes.size() + 1], 0x42);
  }
}

TEST(TimeFields, DecodingReadsOnlyTheNamedBytes) {
  const TimeLayout layout = layout_of("BIN,X,YR,MO,DY");
  EXPECT_EQ(layout.byte_count, 4);
  for (const unsigned char first : {0x00, 0x99, 0xFF}) {
    const unsigned char bytes[] = {first, 4, 3, 15};
    EXPECT_EQ(decode_time_record(bytes, sizeof bytes, layout), MAR_15_2004_080706 - 29226);
  }
  // The weekday byte is not checked against the date.
  const unsigned char wrong_day[] = {84, 1, 1, 5};
  EXPECT_EQ(decode_time_record(wrong_day, 4, layout_of("BIN,YR,MO,DY,DOW")), SUN_JAN_1_1984);
  // BCD nibbles above 9 are taken as they come: 0x1A is 10 x 1 + 10.
  const unsigned char wide_nibble[] = {0x84, 0x01, 0x01, 0x00, 0x1A, 0x00};
  EXPECT_EQ(decode_time_record(wide_nibble, 6, layout_of("BCD,YR,MO,DY,HR,MI,SC")),
            SUN_JAN_1_1984 + 20 * 60);
  // A year from the century byte alone.
  const unsigned char century_only[] = {20, 1, 1};
  EXPECT_EQ(decode_time_record(century_only, 3, layout_of("BIN,YP,MO,DY")),
            calendar_to_seconds({0, 0, 0, 1, 1, 2000, 0}));
}

TEST(TimeFields, ShortRecordsAndInvalidFieldsDecodeToZero) {
  const TimeLayout layout = layout_of("BCD,YR,MO,DY,HR,MI,SC");
  const unsigned char bytes[] = {0x04, 0x03, 0x15, 0x08, 0x07, 0x06, 0x42};
  for (std::size_t length = 0; length < 6; ++length) {
    EXPECT_EQ(decode_time_record(bytes, length, layout), 0u) << length;
  }
  EXPECT_EQ(decode_time_record(bytes, 7, layout), MAR_15_2004_080706);  // longer is fine

  const unsigned char month_13[] = {4, 13, 1};
  const unsigned char day_0[] = {4, 1, 0};
  const unsigned char feb_30[] = {4, 2, 30};
  EXPECT_EQ(decode_time_record(month_13, 3, layout_of("BIN,YR,MO,DY")), 0u);
  EXPECT_EQ(decode_time_record(day_0, 3, layout_of("BIN,YR,MO,DY")), 0u);
  EXPECT_EQ(decode_time_record(feb_30, 3, layout_of("BIN,YR,MO,DY")), 0u);
  // Without any year field the year is 0.
  const unsigned char no_year[] = {1, 1};
  EXPECT_EQ(decode_time_record(no_year, 2, layout_of("BIN,MO,DY")), 0u);
}

TEST(TimeFields, EncodingFillsTheWholeRecordAndNoMore) {
  const TimeLayout layout = layout_of("BCD,X,YR,X");
  unsigned char buffer[5];
  std::memset(buffer, 0x42, sizeof buffer);
  ASSERT_EQ(encode_time_record(buffer, 3, MAR_15_2004_080706, layout), 0);
  const unsigned char expected[] = {0x00, 0x04, 0x00, 0x42, 0x42};  // unused bytes are 0
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

  std::memset(buffer, 0x42, sizeof buffer);
  EXPECT_EQ(encode_time_record(buffer, 2, MAR_15_2004_080706, layout), -1);
  for (const unsigned char b : buffer) EXPECT_EQ(b, 0x42);
}

TEST(TimeFields, RoundTripsAcrossTheWholeRange) {
  const TimeLayout bcd = layout_of("BCD,SC,MI,HR,DOW,DY,MO,YR,YP");
  const TimeLayout bin = layout_of("BIN,YP,YR,MO0,DY0,HR,MI,SC");
  const TimeLayout two_digit_year = layout_of("BIN,YR,MO,DY,HR,MI,SC");
  const uint32_t year_2080 = calendar_to_seconds({0, 0, 0, 1, 1, 2080, 0});
  long failures = 0;
  for (uint64_t s = 0; s <= UINT32_MAX && failures < 10; s += 65537) {
    const auto seconds = static_cast<uint32_t>(s);
    for (const TimeLayout* layout : {&bcd, &bin, &two_digit_year}) {
      if (layout == &two_digit_year && seconds >= year_2080) continue;  // 1980..2079 only
      unsigned char record[8] = {};
      ASSERT_EQ(encode_time_record(record, sizeof record, seconds, *layout), 0);
      if (decode_time_record(record, sizeof record, *layout) != seconds) {
        ++failures;
        ADD_FAILURE() << "seconds " << seconds << ", layout bytes " << layout->byte_count;
      }
    }
  }
}

TEST(TimeFields, LayoutTableByIndex) {
  reset_time_layouts();
  g_time_layouts.layouts[3] = layout_of("BCD,YR,MO,DY,HR,MI,SC");
  const unsigned char bytes[] = {0x04, 0x03, 0x15, 0x08, 0x07, 0x06};
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, 3), MAR_15_2004_080706);
  unsigned char buffer[6] = {};
  ASSERT_EQ(encode_time_fields(buffer, sizeof buffer, MAR_15_2004_080706, 3), 0);
  EXPECT_EQ(std::memcmp(buffer, bytes, sizeof bytes), 0);

  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, 0), 0u);  // an empty layout
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, -1), 0u);
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, TIME_LAYOUT_COUNT), 0u);
  EXPECT_EQ(encode_time_fields(buffer, sizeof buffer, 0, -1), -1);
  EXPECT_EQ(encode_time_fields(buffer, sizeof buffer, 0, TIME_LAYOUT_COUNT), -1);
  reset_time_layouts();
}

}  // namespace
}  // namespace sb
