/*
 * Checks the record codec against hand-written byte tables and against itself. layout_of turns a
 * layout text into a TimeLayout; the table tests then decode fixed bytes and encode the same
 * seconds back, while the sweeps encode sampled seconds, decode them and compare with what the
 * layout can hold. Several tests fill their buffers with 0x42 so that a byte left alone can be
 * told from a byte written as 0. The index test alone works on the process-wide g_time_layouts,
 * and it resets that table before and after.
 */
#include "convert/time_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/calendar.h"

namespace sb {
namespace {

// 8840 days x 86400 + 29226 for 08:07:06. Rows without time fields subtract those 29226 seconds to
// get midnight.
constexpr uint32_t MAR_15_2004_080706 = 763805226;
constexpr uint32_t SUN_JAN_1_1984 = 126230400;

// EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so need a
// void function. After a faulty text the test runs on with the empty layout that the parser
// leaves.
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
  // The bytes must be those that the encoder writes, since the rows are checked both ways: X bytes
  // are 0 and weekday bytes match the date. The last row is 21 x 100 + 16 = 2116, 7 February
  // 06:28:15, where the 32-bit count ends.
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
    // Fatal, because the calls below take the row's byte count as the record length.
    ASSERT_EQ(static_cast<std::size_t>(layout.byte_count), c.bytes.size());
    EXPECT_EQ(decode_time_record(c.bytes.data(), c.bytes.size(), layout), c.seconds);

    // Two guard bytes follow the record. The encoder is told the size of the whole buffer, so
    // stopping at byte_count has to come from the layout and not from the size passed.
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
  // Byte 0 is an X, so whatever it holds, the other three bytes must give the same midnight.
  for (const unsigned char first : {0x00, 0x99, 0xFF}) {
    const unsigned char bytes[] = {first, 4, 3, 15};
    EXPECT_EQ(decode_time_record(bytes, sizeof bytes, layout), MAR_15_2004_080706 - 29226);
  }
  // The weekday byte is not checked against the date.
  const unsigned char wrong_day[] = {84, 1, 1, 5};
  // 84, 1, 1 is a Sunday, which DOW writes as 1; the 5 claims a Thursday and changes nothing.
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
  // Lengths 0 to 5 are short of the six-byte layout. Even 5, which lacks just the second, gives 0
  // and not a time with second 0.
  for (std::size_t length = 0; length < 6; ++length) {
    EXPECT_EQ(decode_time_record(bytes, length, layout), 0u) << length;
  }
  EXPECT_EQ(decode_time_record(bytes, 7, layout), MAR_15_2004_080706);  // longer is fine

  const unsigned char month_13[] = {4, 13, 1};
  const unsigned char day_0[] = {4, 1, 0};
  const unsigned char feb_30[] = {4, 2, 30};
  // One field is out of range in each record: month 13, day 0 where DY counts from 1, and 30
  // February in 2004, a leap year with 29.
  EXPECT_EQ(decode_time_record(month_13, 3, layout_of("BIN,YR,MO,DY")), 0u);
  EXPECT_EQ(decode_time_record(day_0, 3, layout_of("BIN,YR,MO,DY")), 0u);
  EXPECT_EQ(decode_time_record(feb_30, 3, layout_of("BIN,YR,MO,DY")), 0u);
}

constexpr uint32_t TIME_080706 = 8 * 3600 + 7 * 60 + 6;  // 29226
constexpr uint32_t DAY = 86400;

// Fields that a layout lacks are those of 1980-01-01 00:00:00: a record of the time of day
// reads as that time on the first day, not as no time.
TEST(TimeFields, AbsentFieldsAreThoseOfTheFirstDay) {
  // Day counts are the whole days before the date: 15 March 1980 is 31 + 29 + 14 = 74, and MO0 1
  // with DY0 28 is 29 February, 31 + 28 = 59. The rows also encode back exactly, because their
  // seconds hold nothing that the layout drops.
  const RecordCase cases[] = {
      {"BCD,HR,MI,SC", {0x08, 0x07, 0x06}, TIME_080706},
      {"BIN,SC,MI,HR", {6, 7, 8}, TIME_080706},
      {"BIN,MI,SC", {7, 6}, 7 * 60 + 6},
      {"BCD,HR,MI,SC,DOW", {0x08, 0x07, 0x06, 0x03}, TIME_080706},  // 1980-01-01: Tuesday, 3
      {"BIN,MO,DY,HR,MI,SC", {3, 15, 8, 7, 6}, 74 * DAY + TIME_080706},  // 1980-03-15 08:07:06
      {"BIN,MO0,DY0", {1, 28}, 59 * DAY},                                 // 1980-02-29
      {"BIN,DY", {15}, 14 * DAY},                                         // 1980-01-15
      {"BIN,YR,MO", {4, 3}, MAR_15_2004_080706 - TIME_080706 - 14 * DAY},  // 2004-03-01
      {"BIN,YR", {84}, SUN_JAN_1_1984},
      {"BIN,X", {0x00}, 0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.layout);
    const TimeLayout layout = layout_of(c.layout);
    ASSERT_EQ(static_cast<std::size_t>(layout.byte_count), c.bytes.size());
    EXPECT_EQ(decode_time_record(c.bytes.data(), c.bytes.size(), layout), c.seconds);
    std::vector<unsigned char> buffer(c.bytes.size() + 1, 0x42);
    ASSERT_EQ(encode_time_record(buffer.data(), buffer.size(), c.seconds, layout), 0);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.end() - 1), c.bytes);
    EXPECT_EQ(buffer.back(), 0x42);
  }
}

// decode(encode(x)) is x with the fields that the layout lacks taken from 1980-01-01
// 00:00:00 (`kept`); x itself wherever x already has those fields.
TEST(TimeFields, RoundTripOfLayoutsWithoutSomeFields) {
  const uint32_t year_2080 = calendar_to_seconds({0, 0, 0, 1, 1, 2080, 0});
  // kept gives the expected result of a round trip. The lambdas capture nothing, so they convert
  // to plain function pointers.
  const struct {
    const char* layout;
    uint32_t (*kept)(uint32_t x);
  } cases[] = {
      {"BCD,HR,MI,SC", [](uint32_t x) { return x % DAY; }},
      {"BIN,DOW0,SC,MI,HR", [](uint32_t x) { return x % DAY; }},
      {"BCD,MO,DY,HR,MI,SC",
       [](uint32_t x) {
         CalendarTime t = seconds_to_calendar(x);
         t.year = EPOCH_YEAR;  // a leap year: every day of every year exists in it
         return calendar_to_seconds(t);
       }},
      {"BCD,YR,MO,DY", [](uint32_t x) { return x - x % DAY; }},
      {"BIN,YP,YR,MO,DY,HR,MI", [](uint32_t x) { return x - x % 60; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const TimeLayout layout = layout_of(c.layout);
    // Counted per layout and capped at 5, so that a systematic error ends the sweep instead of
    // flooding the log.
    long failures = 0;
    // Every second of the first day, then across the range (a YR layout to 2079 only).
    for (uint64_t s = 0; s <= UINT32_MAX && failures < 5; s += s < DAY ? 1 : 65537) {
      // The later step of 65537 seconds is 18:12:17, so hour, minute and second all change from
      // one sample to the next.
      const auto x = static_cast<uint32_t>(s);
      // x only grows, so leaving the loop is enough. The year 2080 would be written as YR 80 and
      // read as 1980, which kept does not model.
      if (layout.century_pos < 0 && layout.year_pos >= 0 && x >= year_2080) break;
      unsigned char record[8];
      // A named byte that the encoder missed would decode from 0x42 and not pass as a lucky 0.
      std::memset(record, 0x42, sizeof record);
      ASSERT_EQ(encode_time_record(record, sizeof record, x, layout), 0);
      const uint32_t back = decode_time_record(record, sizeof record, layout);
      if (back != c.kept(x)) {
        ++failures;
        ADD_FAILURE() << "x " << x << " gives " << back << ", wanted " << c.kept(x);
      }
    }
  }
}

// The two year rules that keep decode(encode(x)) from giving x's year.
TEST(TimeFields, YearOfACenturyOrAYearByteAlone) {
  const TimeLayout year_only = layout_of("BIN,YR,MO,DY");
  const TimeLayout century_only = layout_of("BIN,YP,MO,DY");
  const uint32_t jan_1_2080 = calendar_to_seconds({0, 0, 0, 1, 1, 2080, 0});
  const uint32_t feb_29_2104 = calendar_to_seconds({0, 0, 0, 29, 2, 2104, 0});
  const uint32_t mar_15_2004 = MAR_15_2004_080706 - TIME_080706;
  unsigned char record[3];
  ASSERT_EQ(encode_time_record(record, 3, jan_1_2080, year_only), 0);
  EXPECT_EQ(decode_time_record(record, 3, year_only), 0u);  // YR 80: 1980-01-01
  ASSERT_EQ(encode_time_record(record, 3, mar_15_2004, century_only), 0);
  // 2004 leaves just its century, 20, in the record, so the month and day come back in the year
  // 2000.
  EXPECT_EQ(decode_time_record(record, 3, century_only),
            calendar_to_seconds({0, 0, 0, 15, 3, 2000, 0}));
  ASSERT_EQ(encode_time_record(record, 3, feb_29_2104, century_only), 0);
  EXPECT_EQ(decode_time_record(record, 3, century_only), 0u);  // 2100 has no 29 February
  ASSERT_EQ(encode_time_record(record, 3, 5 * DAY, century_only), 0);
  // 6 January 1980 is written with century 19, and 1900 lies before the epoch.
  EXPECT_EQ(decode_time_record(record, 3, century_only), 0u);  // the year 1900
}

TEST(TimeFields, EncodingFillsTheWholeRecordAndNoMore) {
  const TimeLayout layout = layout_of("BCD,X,YR,X");
  unsigned char buffer[5];
  std::memset(buffer, 0x42, sizeof buffer);
  // Size 3 equals byte_count, the smallest size that is accepted.
  ASSERT_EQ(encode_time_record(buffer, 3, MAR_15_2004_080706, layout), 0);
  const unsigned char expected[] = {0x00, 0x04, 0x00, 0x42, 0x42};  // unused bytes are 0
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

  // Refilled so that even a partial write before the refusal would show.
  std::memset(buffer, 0x42, sizeof buffer);
  EXPECT_EQ(encode_time_record(buffer, 2, MAR_15_2004_080706, layout), -1);
  for (const unsigned char b : buffer) EXPECT_EQ(b, 0x42);
}

TEST(TimeFields, RoundTripsAcrossTheWholeRange) {
  // Between them the layouts cover both codings, the largest and the smallest unit first, counting
  // from 0 and from 1, and a weekday in mid-record. The longest takes all eight bytes of the
  // record below.
  const TimeLayout bcd = layout_of("BCD,SC,MI,HR,DOW,DY,MO,YR,YP");
  const TimeLayout bin = layout_of("BIN,YP,YR,MO0,DY0,HR,MI,SC");
  const TimeLayout two_digit_year = layout_of("BIN,YR,MO,DY,HR,MI,SC");
  const uint32_t year_2080 = calendar_to_seconds({0, 0, 0, 1, 1, 2080, 0});
  long failures = 0;
  // 65535 x 65537 is 2^32 - 1, so the last sample is exactly the last second of the range. The
  // counter has 64 bits because the next step goes past UINT32_MAX; a 32-bit one would wrap and
  // keep the condition true.
  for (uint64_t s = 0; s <= UINT32_MAX && failures < 10; s += 65537) {
    const auto seconds = static_cast<uint32_t>(s);
    for (const TimeLayout* layout : {&bcd, &bin, &two_digit_year}) {
      // Skips just this layout; bcd and bin carry a century byte and are checked up to the end of
      // the range.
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
  // Slot 0 must be empty for a check below, whatever ran earlier in this process.
  reset_time_layouts();
  g_time_layouts.layouts[3] = layout_of("BCD,YR,MO,DY,HR,MI,SC");
  const unsigned char bytes[] = {0x04, 0x03, 0x15, 0x08, 0x07, 0x06};
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, 3), MAR_15_2004_080706);
  unsigned char buffer[6] = {};
  ASSERT_EQ(encode_time_fields(buffer, sizeof buffer, MAR_15_2004_080706, 3), 0);
  EXPECT_EQ(std::memcmp(buffer, bytes, sizeof bytes), 0);

  // A layout of no bytes accepts any length, and its absent fields make up 1980-01-01 00:00:00,
  // which is 0 seconds.
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, 0), 0u);  // an empty layout
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, -1), 0u);
  EXPECT_EQ(decode_time_fields(bytes, sizeof bytes, TIME_LAYOUT_COUNT), 0u);
  EXPECT_EQ(encode_time_fields(buffer, sizeof buffer, 0, -1), -1);
  EXPECT_EQ(encode_time_fields(buffer, sizeof buffer, 0, TIME_LAYOUT_COUNT), -1);
  // The table is shared by the whole process, so slot 3 is not left filled for other tests.
  reset_time_layouts();
}

}  // namespace
}  // namespace sb
