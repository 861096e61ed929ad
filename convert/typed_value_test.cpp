/*
 * Checks tag_to_typed_value byte for byte: which pairs of item code and element size it accepts,
 * and what it places for them. A table of cases drives the main test, which builds a block and a
 * value slot for each row and converts into a buffer filled with SENTINEL, so that a stray write
 * shows up as well as a wrong value. Separate tests cover short room, missing arguments and a date
 * held as text.
 */
#include "convert/typed_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/conversion_test_support.h"

namespace sb {
namespace {

using testing::BlockStation;
using testing::ConversionTest;
using testing::make_item;
using testing::number_slot;
using testing::SENTINEL;
using testing::Slot;
using testing::text_slot;

// Gives the expected bytes of a size 8 result. The bit pattern of the double goes through put_le64
// rather than a plain memory copy, so the expectation does not depend on the byte order of the
// machine running the test.
std::vector<unsigned char> le_double(double v) {
  std::vector<unsigned char> bytes(8);
  put_le64(bytes.data(), double_to_bits(v));
  return bytes;
}

// One conversion and its outcome. An empty `expected` stands for refusal, so a row that should
// succeed must list its bytes. `value` is a double for all kinds because a double holds every
// 32-bit long exactly.
struct TypedCase {
  const char* what;
  uint16_t code;
  int kind;
  double value;
  uint8_t size_class;
  std::vector<unsigned char> expected;  // little-endian; empty: result -1, nothing written
};

// Worked values: 70000 in a signed 16-bit field is 70000 - 65536 = 4464; 9999 as BCD is 0x9999 =
// 39321, which as s16 is 39321 - 65536 = -26215; decade 100 gives the code word 0x8000, placed
// unsigned as 32768; BCD2 keeps the last two digits, so 123 gives 0x23. The largest long plus
// 315532800 is 2463016447, past the signed 32-bit range, so the sum must not be formed in 32 bits.
const TypedCase TYPED_CASES[] = {
    {"bit size 1", BIT, TAG_DIGITAL, 1, 1, {0x01}},
    {"bit size 2", BIT, TAG_DIGITAL, 1, 2, {0x01, 0x00}},
    {"bit size 4", BIT, TAG_DIGITAL, 1, 4, {0x01, 0, 0, 0}},
    {"bit size 8", BIT, TAG_DIGITAL, 1, 8, le_double(1.0)},
    {"bit raw -1 size 1", BIT, TAG_DIGITAL, -1, 1, {0xFF}},
    {"bit raw -1 sign-extended", BIT, TAG_DIGITAL, -1, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"bit from analog", BIT, TAG_ANALOG, 5, 2, {0x01, 0x00}},
    {"bit from real", BIT, TAG_REAL, 0.0, 8, le_double(0.0)},
    {"byte lo size 2", BYTE_LO, TAG_ANALOG, 0x1234, 2, {0x34, 0x12}},
    {"byte lo size 1", BYTE_LO, TAG_ANALOG, 0x12, 1, {}},
    {"byte lo size 4", BYTE_LO, TAG_ANALOG, 0x12, 4, {}},
    {"byte hi size 2", BYTE_HI, TAG_ANALOG, -2, 2, {0xFE, 0xFF}},
    {"sbyte size 8", SBYTE, TAG_ANALOG, 1, 8, {}},
    {"word size 2", WORD, TAG_ANALOG, -2, 2, {}},
    {"word size 1", WORD, TAG_ANALOG, -2, 1, {}},
    {"word size 4", WORD, TAG_ANALOG, -2, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"word size 8", WORD, TAG_ANALOG, -2, 8, le_double(-2.0)},
    {"word14 size 4", WORD14, TAG_ANALOG, -1, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"signed field size 8", SIGNED_FIELD, TAG_LONG, 70000, 8, le_double(4464.0)},
    {"long size 4", LONG, TAG_LONG, 0x12345678, 4, {}},
    {"long size 8", LONG, TAG_LONG, -0x12345678, 8, le_double(-0x12345678)},
    {"long ws size 8", LONG_WS, TAG_LONG, 7, 8, le_double(7.0)},
    {"real64 size 8", REAL64, TAG_REAL, 1.5, 8, le_double(1.5)},
    {"real32 size 8", REAL32, TAG_REAL, 0.1, 8, le_double(0.1)},  // the double, not rounded
    {"real32 ws size 4", REAL32_WS, TAG_REAL, 0.1, 4, {}},
    {"real64 from analog", REAL64, TAG_ANALOG, -3, 8, le_double(-3.0)},
    {"emreal 1.0", EMREAL, TAG_REAL, 1.0, 8, le_double(20971520.0)},   // 0x01400000
    {"emreal -1.0", EMREAL, TAG_REAL, -1.0, 8, le_double(8388608.0)},  // 0x00800000
    {"emreal 0.0", EMREAL, TAG_REAL, 0.0, 8, le_double(2147483648.0)},  // 0x80000000 unsigned
    {"emreal size 4", EMREAL, TAG_REAL, 1.0, 4, {}},
    {"bcd4 size 4", BCD4, TAG_ANALOG, 1234, 4, {0x34, 0x12, 0x00, 0x00}},
    {"bcd4 9999 sign-extended", BCD4, TAG_ANALOG, 9999, 4, {0x99, 0x99, 0xFF, 0xFF}},
    {"bcd4 alt size 8", BCD4_ALT, TAG_ANALOG, 9999, 8, le_double(-26215.0)},  // 0x9999 as s16
    {"bcd4 size 2", BCD4, TAG_ANALOG, 1234, 2, {}},
    {"decade size 4", DECADE, TAG_ANALOG, 1000, 4, {0x00, 0xC0, 0x00, 0x00}},
    {"decade size 8", DECADE, TAG_ANALOG, 100, 8, le_double(32768.0)},
    {"decade of -5", DECADE, TAG_ANALOG, -5, 4, {0, 0, 0, 0}},
    {"decade size 2", DECADE, TAG_ANALOG, 10, 2, {}},
    {"bcd2 size 2", BCD2, TAG_ANALOG, 7, 2, {0x07, 0x00}},
    {"bcd2 of 123", BCD2, TAG_ANALOG, 123, 2, {0x23, 0x00}},
    {"bcd2 size 1", BCD2, TAG_ANALOG, 7, 1, {}},
    {"secs1970 of 0", SECS1970, TAG_LONG, 0, 8, le_double(315532800.0)},
    {"secs1970 of -1", SECS1970, TAG_LONG, -1, 8, le_double(315532799.0)},
    {"secs1970 largest long", SECS1970, TAG_LONG, 2147483647, 8, le_double(2463016447.0)},
    {"secs1970 size 4", SECS1970, TAG_LONG, 0, 4, {}},
    {"text", TEXT, TAG_ANALOG, 1, 8, {}},
    {"fix14", FIX14, TAG_REAL, 1.0, 2, {}},
    {"fix14 size 8", FIX14, TAG_REAL, 1.0, 8, {}},
    {"bcd8", BCD8, TAG_LONG, 1, 4, {}},
    {"bcd8 size 8", BCD8, TAG_LONG, 1, 8, {}},
    {"tim0", TIM0, TAG_LONG, 1, 8, {}},
    {"tim9", TIM9, TAG_LONG, 1, 4, {}},
    {"size 0", BIT, TAG_DIGITAL, 1, 0, {}},
    {"size 3", BIT, TAG_DIGITAL, 1, 3, {}},
    {"size 5", BIT, TAG_DIGITAL, 1, 5, {}},
    {"size 7", BIT, TAG_DIGITAL, 1, 7, {}},
    {"size 9", BIT, TAG_DIGITAL, 1, 9, {}},
    {"size 15", REAL64, TAG_REAL, 1, 15, {}},
};

TEST(TypedValue, EveryCodeAndElementSize) {
  for (const TypedCase& c : TYPED_CASES) {
    SCOPED_TRACE(c.what);
    // The element size belongs to the block, not to the item, so each row needs a block of its
    // own.
    BlockStation block({c.size_class});
    const Slot value = number_slot(c.kind, c.value);
    // Larger than the rejected sizes 9 and 15, so those rows are refused for the size itself and
    // not for lack of room.
    unsigned char out[16];
    std::memset(out, SENTINEL, sizeof out);
    const int result = tag_to_typed_value(out, sizeof out, value.bytes,
                                          make_item(block, c.kind, c.code, 3));
    EXPECT_EQ(result, c.expected.empty() ? -1 : 0);
    EXPECT_EQ(std::vector<unsigned char>(out, out + c.expected.size()), c.expected);
    // On a refused row `expected` is empty, so this loop starts at 0 and proves that none of the
    // 16 bytes was written.
    for (std::size_t i = c.expected.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], SENTINEL) << i;
  }
}

// Each refused call differs from the accepted one at the end in a single argument: room of 7 for 8
// bytes, no output, no value, or an item kind of 7. The accepted call shows that the other
// arguments were not the cause.
TEST(TypedValue, SizeBeyondTheRoomOrMissingArgumentsGiveMinusOne) {
  BlockStation block({8});
  const Slot value = number_slot(TAG_REAL, 1.5);
  unsigned char out[8];
  std::memset(out, SENTINEL, sizeof out);
  EXPECT_EQ(tag_to_typed_value(out, 7, value.bytes, make_item(block, TAG_REAL, REAL64)), -1);
  EXPECT_EQ(tag_to_typed_value(nullptr, 8, value.bytes, make_item(block, TAG_REAL, REAL64)), -1);
  EXPECT_EQ(tag_to_typed_value(out, 8, nullptr, make_item(block, TAG_REAL, REAL64)), -1);
  EXPECT_EQ(tag_to_typed_value(out, 8, value.bytes, make_item(block, 7, REAL64)), -1);
  // Has to stand before the successful call, which overwrites the whole buffer.
  for (unsigned char b : out) EXPECT_EQ(b, SENTINEL);
  // Room exactly equal to the element size is enough.
  EXPECT_EQ(tag_to_typed_value(out, 8, value.bytes, make_item(block, TAG_REAL, REAL64)), 0);
}

class TypedValueDates : public ConversionTest {};

// The text is read day first. 763805226 is 8840 days of 86400 seconds, counted from 1 January 1980
// to 15 March 2004, plus 29226 seconds for 08:07:06; the SECS1970 offset then moves the count to
// start in 1970.
TEST_F(TypedValueDates, Secs1970OfAMessageTagIsItsParsedText) {
  BlockStation block({8});
  char text[32] = "15/03/2004 08:07:06";
  const Slot value = text_slot(text, 31, 19);
  unsigned char out[8];
  EXPECT_EQ(tag_to_typed_value(out, 8, value.bytes, make_item(block, TAG_MESSAGE, SECS1970)), 0);
  EXPECT_EQ(double_from_bits(get_le64(out)), 763805226.0 + 315532800.0);
}

}  // namespace
}  // namespace sb
