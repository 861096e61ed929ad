/*
 * Checks the conversion grid row by row, comparing results with worked values and watching for
 * writes outside the destination. A test builds a source record from a plain value, passes it
 * through convert or convert_to_text, and reads the result back in the destination kind's form.
 * Both helpers start from sentinel-filled memory, so bytes that a conversion must leave alone can
 * be checked afterwards. Message records only point at their characters, so the source text must
 * outlive the record built from it.
 */
#include "convert/tag_value_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace sb {
namespace {

// Not zero, so a stray terminating zero shows up as a change. None of the texts converted into an
// area here contains this byte as a character either.
constexpr unsigned char SENTINEL = 0x42;

// A value slot in a sentinel-filled record, so a write past the destination's slot shows.
struct Record {
  unsigned char bytes[32];
  Record() { std::memset(bytes, SENTINEL, sizeof bytes); }
  // The offset is the first byte that must still be intact: a slot's size checks what lies behind
  // the slot, and 0 demands that nothing at all was written.
  bool untouched_from(std::size_t offset) const {
    for (std::size_t i = offset; i < sizeof bytes; ++i) {
      if (bytes[i] != SENTINEL) return false;
    }
    return true;
  }
};

Record short_record(int16_t v) {
  Record r;
  store_native(r.bytes, v);
  return r;
}
Record long_record(int32_t v) {
  Record r;
  store_native(r.bytes, v);
  return r;
}
Record real_record(double v) {
  Record r;
  store_native(r.bytes, v);
  return r;
}
// The length is given separately so that a text without a terminator, or one with a zero byte
// inside, can be described. It must fit 16 bits.
Record text_record(const char* text, std::size_t length) {
  Record r;
  // The slot holds a mutable pointer, hence the cast; the grid only reads through a source slot.
  // Capacity and length are both set to the text's length.
  message_slot_put(r.bytes, {const_cast<char*>(text), static_cast<uint16_t>(length),
                             static_cast<uint16_t>(length)});
  return r;
}
Record text_record(const char* text) { return text_record(text, std::strlen(text)); }

// Converts into a fresh record of `kind`; checks that nothing past its slot was written.
Record convert(const Record& from, int from_kind, int to_kind) {
  // Not for message destinations: the slot would hold sentinel bytes as its pointer and capacity,
  // and the conversion would write through them. Those go through convert_to_text, which supplies
  // a real area.
  Record to;
  convert_tag_value(from.bytes, from_kind, to.bytes, to_kind);
  EXPECT_TRUE(to.untouched_from(value_slot_size(to_kind))) << "slot overrun, kind " << to_kind;
  return to;
}
// These readers must match the destination kind of the conversion. Digital and analog share the
// 16-bit form.
int16_t as_short(const Record& r) { return load_native<int16_t>(r.bytes); }
int32_t as_long(const Record& r) { return load_native<int32_t>(r.bytes); }
double as_real(const Record& r) { return load_native<double>(r.bytes); }

// Converts into a message record whose text area has `capacity` bytes (in a sentinel-filled
// buffer one byte larger); gives the text, and checks the area's end and the slot.
struct TextResult {
  std::string text;
  uint16_t length;
};
TextResult convert_to_text(const Record& from, int from_kind, uint16_t capacity = 80) {
  // Must stay larger than any capacity passed in, since the slot promises that many bytes to the
  // conversion. With the default of 80, 320 sentinel bytes remain behind it.
  char area[400];
  std::memset(area, SENTINEL, sizeof area);
  Record to;
  // The starting length 999 exceeds every capacity used here, so a conversion that forgot to store
  // its length would fail the length check below.
  message_slot_put(to.bytes, {area, capacity, 999});
  convert_tag_value(from.bytes, from_kind, to.bytes, TAG_MESSAGE);
  const MessageValue m = message_slot_get(to.bytes);
  EXPECT_EQ(m.text, area);
  EXPECT_EQ(m.capacity, capacity);
  EXPECT_LE(m.length, capacity);
  EXPECT_TRUE(to.untouched_from(MESSAGE_SLOT_SIZE));
  for (std::size_t i = capacity; i < sizeof area; ++i) {
    EXPECT_EQ(area[i], SENTINEL) << "text area overrun at " << i;
  }
  // A text that fills the area exactly has no terminator: "1234" in 4 bytes ends at its length
  // alone.
  if (m.length < capacity) {
    EXPECT_EQ(area[m.length], '\0');
  }
  // Built from the stored length, not up to a zero byte, because a full area has none.
  return {std::string(area, m.length), m.length};
}

TEST(TagValueGrid, DigitalAndAnalogRows) {
  EXPECT_EQ(as_short(convert(short_record(5), TAG_DIGITAL, TAG_DIGITAL)), 5);  // copied as is
  EXPECT_EQ(as_short(convert(short_record(5), TAG_DIGITAL, TAG_ANALOG)), 5);
  EXPECT_EQ(as_real(convert(short_record(-1), TAG_DIGITAL, TAG_REAL)), -1.0);
  EXPECT_EQ(as_long(convert(short_record(-1), TAG_DIGITAL, TAG_LONG)), -1);
  EXPECT_EQ(convert_to_text(short_record(1), TAG_DIGITAL).text, "1");
  // Only the top bit of -32768 is set, so this also shows that the whole 16-bit value is tested,
  // not its low byte.
  EXPECT_EQ(as_short(convert(short_record(-32768), TAG_ANALOG, TAG_DIGITAL)), 1);
  EXPECT_EQ(as_short(convert(short_record(0), TAG_ANALOG, TAG_DIGITAL)), 0);
  EXPECT_EQ(as_short(convert(short_record(-32768), TAG_ANALOG, TAG_ANALOG)), -32768);
  EXPECT_EQ(as_real(convert(short_record(-32768), TAG_ANALOG, TAG_REAL)), -32768.0);
  EXPECT_EQ(as_long(convert(short_record(-32768), TAG_ANALOG, TAG_LONG)), -32768);
  EXPECT_EQ(convert_to_text(short_record(-32768), TAG_ANALOG).text, "-32768");
}

TEST(TagValueGrid, RealTruncatesAndKeepsTheLowBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int16_t analog;
    int32_t long_value;
    int16_t digital;
  };
  // Worked example: 70000 - 65536 = 4464 as analog. -65537.9 truncates to -65537, whose remainder
  // -1 becomes 65535, which is -1 in 16 bits. Digital tests the real before truncation, so 0.1
  // gives 1 although its analog and long values are 0.
  const Case cases[] = {
      {3.7, 3, 3, 1},
      {-3.7, -3, -3, 1},
      {70000.0, 4464, 70000, 1},
      {32768.0, -32768, 32768, 1},
      {-65537.9, -1, -65537, 1},
      {3e9, 24064, -1294967296, 1},               // 3e9 = 0xB2D05E00
      {12884901893.0, 5, 5, 1},                   // 3 x 2^32 + 5
      {-4294967297.0, -1, -1, 1},                 // -(2^32 + 1)
      {0x1p63, 0, 0, 1},
      {1e300, 0, 0, 1},                           // a multiple of 2^32
      {0x1.fffffffffffffp52, -1, -1, 1},          // 2^53 - 1: every bit kept
      {0.0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {0.1, 0, 0, 1},
      {inf, 0, 0, 1},
      {-inf, 0, 0, 1},
      {nan, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(as_short(convert(real_record(c.value), TAG_REAL, TAG_ANALOG)), c.analog);
    EXPECT_EQ(as_long(convert(real_record(c.value), TAG_REAL, TAG_LONG)), c.long_value);
    EXPECT_EQ(as_short(convert(real_record(c.value), TAG_REAL, TAG_DIGITAL)), c.digital);
  }
  // Compared as bits because -0.0 == 0.0 holds, which would hide a lost sign.
  EXPECT_EQ(double_to_bits(as_real(convert(real_record(-0.0), TAG_REAL, TAG_REAL))),
            double_to_bits(-0.0));
}

TEST(TagValueGrid, RealTextIsRefusedWhenItWouldNotFitWhole) {
  EXPECT_EQ(convert_to_text(real_record(1.5), TAG_REAL).text, "1.500000");
  EXPECT_EQ(convert_to_text(real_record(-0.0), TAG_REAL).text, "-0.000000");
  EXPECT_EQ(convert_to_text(real_record(1e73), TAG_REAL).length, 80);  // 74 digits + ".000000"
  EXPECT_EQ(convert_to_text(real_record(1e74), TAG_REAL).length, 0);
  // The minus sign counts towards the 80 characters: the same magnitude fits without it and is
  // refused with it.
  EXPECT_EQ(convert_to_text(real_record(-1e73), TAG_REAL).length, 0);
  // snprintf returns the length the full text would have had, here 316, not what fitted its
  // buffer. That is how the refusal is decided.
  EXPECT_EQ(convert_to_text(real_record(std::numeric_limits<double>::max()), TAG_REAL).length,
            0);
  EXPECT_EQ(convert_to_text(real_record(std::numeric_limits<double>::infinity()), TAG_REAL).text,
            "inf");
  EXPECT_EQ(convert_to_text(real_record(std::numeric_limits<double>::quiet_NaN()), TAG_REAL).text,
            "nan");
  // The area's own capacity: a number that does not fit is not cut into another number.
  EXPECT_EQ(convert_to_text(short_record(1234), TAG_ANALOG, 4).text, "1234");
  EXPECT_EQ(convert_to_text(short_record(1234), TAG_ANALOG, 3).length, 0);
  // With no room at all, not even the terminating zero may be written.
  EXPECT_EQ(convert_to_text(short_record(7), TAG_ANALOG, 0).length, 0);
}

TEST(TagValueGrid, MessageRowReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    int16_t digital, analog;
    int32_t long_value;
    double real;
  };
  // The integer columns stop at a point or an exponent, so "1.5e3" is 1 as long but 1500 as real.
  // For "-0.001e312" the first non-zero digit has exponent -3, and -3 + 312 = 309 is positive, so
  // the out-of-range result is an infinity; "12000e-330" gives 4 - 330 = -326 and so zero.
  const Case cases[] = {
      {"1234", 1, 1234, 1234, 1234.0},
      {"  -12abc", 1, -12, -12, -12.0},
      {"+7", 1, 7, 7, 7.0},
      {"70000", 1, 4464, 70000, 70000.0},
      {"65536", 0, 0, 65536, 65536.0},            // low 16 bits are zero: digital 0
      {"4294967297", 1, 1, 1, 4294967297.0},      // modulo 2^32
      {"-2147483648", 0, 0, -2147483647 - 1, -2147483648.0},
      {"99999999999999999999", 1, -1, 1661992959, 1e20},  // 10^20 - 1 modulo 2^32
      {"1.5e3", 1, 1, 1, 1500.0},
      // The real is a decimal number only: what strtod also takes reads as the decimal
      // number in front of it, or as no number.
      {"0x1A", 0, 0, 0, 0.0},          // strtod: 26
      {"0x1p4", 0, 0, 0, 0.0},         // strtod: 16
      {" -0X10", 0, 0, 0, -0.0},
      {"nan", 0, 0, 0, 0.0},           // strtod: NaN
      {"-inf", 0, 0, 0, 0.0},          // strtod: -infinity
      {"Infinity", 0, 0, 0, 0.0},
      {" \t+2.5E+2x", 1, 2, 2, 250.0},
      {"-.5", 0, 0, 0, -0.5},
      {"5.", 1, 5, 5, 5.0},
      {"1.2.3", 1, 1, 1, 1.2},
      {"3e", 1, 3, 3, 3.0},             // an exponent without digits is not part of it
      {"3e+", 1, 3, 3, 3.0},
      {"3e-2", 1, 3, 3, 0.03},
      {".e5", 0, 0, 0, 0.0},
      {"--1", 0, 0, 0, 0.0},
      {"0.1", 0, 0, 0, 0.1},           // correctly rounded: the double nearest 0.1
      {"1e400", 1, 1, 1, std::numeric_limits<double>::infinity()},  // beyond the range
      {"-0.001e312", 0, 0, 0, -std::numeric_limits<double>::infinity()},
      {"1e-400", 1, 1, 1, 0.0},        // below the range
      {"12000e-330", 1, 12000, 12000, 0.0},
      {"abc", 0, 0, 0, 0.0},
      {"", 0, 0, 0, 0.0},
      {"-", 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Record r = text_record(c.text);
    EXPECT_EQ(as_short(convert(r, TAG_MESSAGE, TAG_DIGITAL)), c.digital);
    EXPECT_EQ(as_short(convert(r, TAG_MESSAGE, TAG_ANALOG)), c.analog);
    EXPECT_EQ(as_long(convert(r, TAG_MESSAGE, TAG_LONG)), c.long_value);
    // Equality takes -0.0 and 0.0 as the same, so this compares zeros by value, not by sign.
    EXPECT_EQ(as_real(convert(r, TAG_MESSAGE, TAG_REAL)), c.real);
  }
}

TEST(TagValueGrid, MessageTextEndsAtItsLengthOrAZeroByte) {
  const char unterminated[6] = {'1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(as_long(convert(text_record(unterminated, 3), TAG_MESSAGE, TAG_LONG)), 123);
  EXPECT_EQ(as_real(convert(text_record(unterminated, 2), TAG_MESSAGE, TAG_REAL)), 12.0);
  const char zero_inside[6] = {'4', '2', '\0', '9', '9', '9'};
  EXPECT_EQ(as_long(convert(text_record(zero_inside, 6), TAG_MESSAGE, TAG_LONG)), 42);
  EXPECT_EQ(convert_to_text(text_record(zero_inside, 6), TAG_MESSAGE).text, "42");
  Record no_text;
  // A null text reads as empty even though the slot claims 80 characters.
  message_slot_put(no_text.bytes, {nullptr, 80, 80});
  EXPECT_EQ(as_long(convert(no_text, TAG_MESSAGE, TAG_LONG)), 0);
}

TEST(TagValueGrid, MessageToMessageIsCutAtTheCapacity) {
  EXPECT_EQ(convert_to_text(text_record("HELLO"), TAG_MESSAGE, 10).text, "HELLO");
  // Unlike a number, a copied text is shortened to fit instead of being refused.
  const TextResult cut = convert_to_text(text_record("HELLO"), TAG_MESSAGE, 3);
  EXPECT_EQ(cut.text, "HEL");
  EXPECT_EQ(cut.length, 3);
}

TEST(TagValueGrid, LongRow) {
  EXPECT_EQ(as_short(convert(long_record(70000), TAG_LONG, TAG_DIGITAL)), 1);
  // The long is tested in full, while the message "65536" gives digital 0 because only its low 16
  // bits count.
  EXPECT_EQ(as_short(convert(long_record(65536), TAG_LONG, TAG_DIGITAL)), 1);  // non-zero long
  EXPECT_EQ(as_short(convert(long_record(70000), TAG_LONG, TAG_ANALOG)), 4464);
  EXPECT_EQ(as_short(convert(long_record(-1), TAG_LONG, TAG_ANALOG)), -1);
  EXPECT_EQ(as_real(convert(long_record(2147483647), TAG_LONG, TAG_REAL)), 2147483647.0);
  EXPECT_EQ(as_long(convert(long_record(-5), TAG_LONG, TAG_LONG)), -5);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(convert_to_text(long_record(-2147483647 - 1), TAG_LONG).text, "-2147483648");
}

TEST(TagValueGrid, NothingHappensForNullPointersOrKindsOutsideTheGrid) {
  const Record from = short_record(1);
  // Each bad kind is tried first as source, then as destination, on one record, so a write by
  // either call shows.
  for (int bad : {-1, 5, 100}) {
    Record to;
    convert_tag_value(from.bytes, bad, to.bytes, TAG_ANALOG);
    convert_tag_value(from.bytes, TAG_ANALOG, to.bytes, bad);
    EXPECT_TRUE(to.untouched_from(0));
  }
  Record to;
  convert_tag_value(nullptr, TAG_ANALOG, to.bytes, TAG_ANALOG);
  EXPECT_TRUE(to.untouched_from(0));
  // There is no result to compare here; the call only has to return without writing through the
  // null pointer.
  convert_tag_value(from.bytes, TAG_ANALOG, nullptr, TAG_ANALOG);
}

TEST(TagValueGrid, ValueReadersTakeTheCopyCellDirectly) {
  const Record analog = short_record(-7);
  EXPECT_EQ(value_as_short(analog.bytes, TAG_ANALOG, TAG_ANALOG), -7);
  EXPECT_EQ(value_as_short(analog.bytes, TAG_ANALOG, TAG_DIGITAL), 1);
  EXPECT_EQ(value_as_long(analog.bytes, TAG_ANALOG), -7);
  EXPECT_EQ(value_as_real(analog.bytes, TAG_ANALOG), -7.0);
  // The grid ignores kind 9, so the reader returns the 0 its local value started with.
  EXPECT_EQ(value_as_long(analog.bytes, 9), 0);
}

}  // namespace
}  // namespace sb
