/*
 * Runs tag_to_block on single items and compares the raw element bytes with hand-worked tables,
 * with the result of a second path through convert_tag_value, or with the value that block_to_tag
 * reads back. A case builds a block station from a Format, a value slot and an item that points to
 * the station, then encodes into a buffer prefilled with sentinel bytes, so a write outside the
 * element shows up. The time layouts are global state: tests that depend on particular TIM layouts
 * set them before the first conversion and reset them at the end. Tests of the reported status use
 * a fixture of their own.
 */
#include "convert/tag_to_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/block_to_tag.h"
#include "convert/conversion_test_support.h"
#include "convert/number_formats.h"
#include "convert/tag_value_grid.h"
#include "platform/memory/memory.h"

namespace sb {
namespace {

using testing::BlockStation;
using testing::ConversionTest;
using testing::Format;
using testing::make_item;
using testing::number_slot;
using testing::SENTINEL;
using testing::Slot;
using testing::text_slot;
using testing::TextBuffer;

// The members of Format are, in order, size class, swap, bit numbering from the least significant
// end, and bit numbers starting at 1. Those left out are false. Size class 0, written as {0} in
// the tables, is a bit-addressed block.
const Format BYTES{1};
const Format WORDS{2};
const Format WORDS_SWAPPED{2, true};
const Format LONGS{4};
const Format LONGS_SWAPPED{4, true};
const Format WORDS_LSB{2, false, true};

// A block's bytes: `before` at the element, sentinel bytes after it.
struct Element {
  // Larger than the widest element tested here, nine bytes of text on longs, which touch 12 bytes,
  // so sentinel bytes always follow the element. Several tests pass the size as a literal 24 for
  // `room`; change them together.
  unsigned char bytes[24];
  explicit Element(const std::vector<unsigned char>& before) {
    std::memset(bytes, SENTINEL, sizeof bytes);
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes. `before` must fit in the buffer, since its length is not checked here.
    if (!before.empty()) std::memcpy(bytes, before.data(), before.size());
  }
  // `n` must not exceed the buffer's 24 bytes; the copy has no bound of its own.
  std::vector<unsigned char> first(std::size_t n) const { return {bytes, bytes + n}; }
  // Offset 0 asks that nothing was written at all; the width of the element asks that nothing was
  // written behind it.
  bool untouched_from(std::size_t offset) const {
    for (std::size_t i = offset; i < sizeof bytes; ++i) {
      if (bytes[i] != SENTINEL) return false;
    }
    return true;
  }
};

// One row of the golden table. The address and start come last with defaults because only
// bit-addressed rows need them; the other rows can end at the expected bytes.
struct EncodeCase {
  const char* what;
  uint16_t code;
  Format format;
  // The bit number for BIT and the byte count for TIM codes. Codes that take neither mostly have 0
  // here.
  uint16_t bit_or_length;
  int kind;
  // A double holds every 32-bit integer exactly, so one column serves digital, analog, long and
  // real tags; number_slot stores it as the row's kind.
  double value;
  std::vector<unsigned char> before;    // the element's bytes beforehand
  std::vector<unsigned char> expected;  // and afterwards (same length)
  // On a bit-addressed block the bit comes from the address relative to the block's start. With
  // address 111 and start 100 the distance is 11, and 11 mod 8 = 3: bit 3 is 0x08 counted from the
  // least significant end and 0x10 counted from the most significant.
  uint16_t address = 0;
  uint16_t start = 0;
};

const double INF = std::numeric_limits<double>::infinity();

// Expected bytes stand in memory order, so an unswapped word has its low byte first. Integers too
// wide keep their low part: 70000 as a word is 70000 - 65536 = 4464 = 0x1170, hence {0x70, 0x11};
// -1 in BCD8 is 4294967295, whose low eight digits 94967295 give {0x95, 0x72, 0x96, 0x94}. FIX14
// has its sign in the top bit and 1.0 at 0x4000, so -0.5 is 0x8000 + 0x2000 = 0xA000.
const EncodeCase ENCODE_CASES[] = {
    // BIT changes only its own bit
    {"bit 3 lsb", BIT, WORDS_LSB, 3, TAG_DIGITAL, 1, {0, 0}, {0x08, 0x00}},  // 0x0008
    {"bit 3 lsb swapped", BIT, {2, true, true}, 3, TAG_DIGITAL, 1, {0, 0}, {0x00, 0x08}},
    {"bit 0 added", BIT, WORDS_LSB, 0, TAG_DIGITAL, 1, {0x08, 0}, {0x09, 0x00}},
    {"bit 3 cleared", BIT, WORDS_LSB, 3, TAG_DIGITAL, 0, {0x09, 0}, {0x01, 0x00}},
    {"bit msb origin 1", BIT, {2, false, false, true}, 1, TAG_DIGITAL, 1, {0, 0}, {0x00, 0x80}},
    {"bit from analog 5", BIT, WORDS_LSB, 15, TAG_ANALOG, 5, {0, 0}, {0x00, 0x80}},
    {"bit from real -0.0", BIT, WORDS_LSB, 0, TAG_REAL, -0.0, {0xFF, 0xFF}, {0xFE, 0xFF}},
    {"bit from long 65536", BIT, WORDS_LSB, 0, TAG_LONG, 65536, {0, 0}, {0x01, 0x00}},
    {"bit of a byte msb", BIT, BYTES, 0, TAG_DIGITAL, 1, {0x00}, {0x80}},
    {"bit-addressed lsb", BIT, {0, false, true}, 0, TAG_DIGITAL, 1, {0x00}, {0x08}, 111, 100},
    {"bit-addressed msb", BIT, {0}, 0, TAG_DIGITAL, 1, {0x00}, {0x10}, 111, 100},
    {"bit 0 of a long msb", BIT, LONGS, 0, TAG_DIGITAL, 1, {0, 0, 0, 0}, {0, 0, 0, 0x80}},
    {"bit 0 of a long msb swapped", BIT, LONGS_SWAPPED, 0, TAG_DIGITAL, 1, {0, 0, 0, 0},
     {0x80, 0, 0, 0}},
    {"bit 8 of a byte", BIT, {1, false, true}, 8, TAG_DIGITAL, 1, {0x00}, {0x00}},
    {"bit 0 with origin 1", BIT, {1, false, true, true}, 0, TAG_DIGITAL, 1, {0x00}, {0x00}},
    {"bit 65535", BIT, LONGS, 65535, TAG_DIGITAL, 0, {0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF}},
    {"bit on size class 3", BIT, {3}, 0, TAG_DIGITAL, 1, {0x00}, {0x00}},
    // bytes of a word keep the other byte
    {"byte lo", BYTE_LO, WORDS, 0, TAG_ANALOG, 0x1234, {0x00, 0xAB}, {0x34, 0xAB}},  // 0xAB00
    {"byte lo swapped", BYTE_LO, WORDS_SWAPPED, 0, TAG_ANALOG, 0x1234, {0xAB, 0x00},
     {0xAB, 0x34}},
    {"byte hi", BYTE_HI, WORDS, 0, TAG_ANALOG, 0x1234, {0xCD, 0xAB}, {0xCD, 0x34}},
    {"byte hi swapped", BYTE_HI, WORDS_SWAPPED, 0, TAG_ANALOG, 0x1234, {0xCD, 0xAB},
     {0x34, 0xAB}},
    {"sbyte", SBYTE, WORDS, 0, TAG_ANALOG, -1, {0x00, 0xAB}, {0xFF, 0xAB}},
    {"sbyte ignores swap", SBYTE, WORDS_SWAPPED, 0, TAG_ANALOG, -128, {0x00, 0xAB},
     {0x80, 0xAB}},
    // whole words
    {"word", WORD, WORDS, 0, TAG_ANALOG, -1, {0, 0}, {0xFF, 0xFF}},
    {"word swapped", WORD, WORDS_SWAPPED, 0, TAG_ANALOG, 0x1234, {0, 0}, {0x12, 0x34}},
    {"word from real", WORD, WORDS, 0, TAG_REAL, 70000.0, {0, 0}, {0x70, 0x11}},  // 4464
    {"word from long", WORD, WORDS, 0, TAG_LONG, -65535, {0, 0}, {0x01, 0x00}},
    {"word on a byte block", WORD, BYTES, 0, TAG_ANALOG, 0x1234, {0, 0}, {0x34, 0x12}},
    {"word14 writes all 16 bits", WORD14, WORDS, 0, TAG_ANALOG, -1, {0, 0}, {0xFF, 0xFF}},
    {"signed field writes all 16 bits", SIGNED_FIELD, WORDS, 11, TAG_ANALOG, 0x7FFF, {0, 0},
     {0xFF, 0x7F}},
    // longs
    {"long", LONG, LONGS, 0, TAG_LONG, 0x04030201, {0, 0, 0, 0}, {1, 2, 3, 4}},
    {"long swapped", LONG, LONGS_SWAPPED, 0, TAG_LONG, 0x04030201, {0, 0, 0, 0}, {4, 3, 2, 1}},
    {"long ws", LONG_WS, WORDS, 0, TAG_LONG, 0x02010403, {0, 0, 0, 0}, {1, 2, 3, 4}},
    {"long ws swapped", LONG_WS, WORDS_SWAPPED, 0, TAG_LONG, 0x03040102, {0, 0, 0, 0},
     {1, 2, 3, 4}},
    {"long from real", LONG, LONGS, 0, TAG_REAL, 3e9, {0, 0, 0, 0}, {0x00, 0x5E, 0xD0, 0xB2}},
    {"long from digital", LONG, LONGS, 0, TAG_DIGITAL, -1, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
    // reals
    {"real64", REAL64, WORDS, 0, TAG_REAL, 1.5, {0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
    {"real64 swapped", REAL64, WORDS_SWAPPED, 0, TAG_REAL, 1.5, {0, 0, 0, 0, 0, 0, 0, 0},
     {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
    {"real64 from long", REAL64, WORDS, 0, TAG_LONG, -2, {0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
    {"real32 0.1", REAL32, LONGS, 0, TAG_REAL, 0.1, {0, 0, 0, 0}, {0xCD, 0xCC, 0xCC, 0x3D}},
    {"real32 swapped", REAL32, LONGS_SWAPPED, 0, TAG_REAL, 0.1, {0, 0, 0, 0},
     {0x3D, 0xCC, 0xCC, 0xCD}},
    {"real32 ws", REAL32_WS, WORDS, 0, TAG_REAL, 0.1, {0, 0, 0, 0}, {0xCC, 0x3D, 0xCD, 0xCC}},
    {"real32 ws swapped", REAL32_WS, WORDS_SWAPPED, 0, TAG_REAL, 0.1, {0, 0, 0, 0},
     {0xCC, 0xCD, 0x3D, 0xCC}},
    {"real32 1e300", REAL32, LONGS, 0, TAG_REAL, 1e300, {0, 0, 0, 0}, {0, 0, 0x80, 0x7F}},
    {"real32 -inf", REAL32, LONGS, 0, TAG_REAL, -INF, {0, 0, 0, 0}, {0, 0, 0x80, 0xFF}},
    {"real32 just above max", REAL32, LONGS, 0, TAG_REAL, 0x1.fffffefp127, {0, 0, 0, 0},
     {0xFF, 0xFF, 0x7F, 0x7F}},  // rounds down to the largest single
    {"real32 halfway above max", REAL32, LONGS, 0, TAG_REAL, 0x1.ffffffp127, {0, 0, 0, 0},
     {0, 0, 0x80, 0x7F}},
    {"real32 nan", REAL32, LONGS, 0, TAG_REAL, std::numeric_limits<double>::quiet_NaN(),
     {0, 0, 0, 0}, {0, 0, 0xC0, 0x7F}},
    {"emreal 1.0", EMREAL, LONGS, 0, TAG_REAL, 1.0, {0, 0, 0, 0}, {0x00, 0x00, 0x40, 0x01}},
    {"emreal -1.0", EMREAL, LONGS, 0, TAG_REAL, -1.0, {0, 0, 0, 0}, {0x00, 0x00, 0x80, 0x00}},
    {"emreal swapped", EMREAL, LONGS_SWAPPED, 0, TAG_REAL, 0.75, {0, 0, 0, 0},
     {0x00, 0x60, 0x00, 0x00}},
    {"emreal from analog", EMREAL, LONGS, 0, TAG_ANALOG, 1, {0, 0, 0, 0}, {0, 0, 0x40, 0x01}},
    // BCD: the low digits; negative values as their unsigned 16 or 32 bits
    {"bcd4", BCD4, WORDS, 0, TAG_ANALOG, 1234, {0, 0}, {0x34, 0x12}},
    {"bcd4 12345", BCD4, WORDS, 0, TAG_ANALOG, 12345, {0, 0}, {0x45, 0x23}},
    {"bcd4 swapped", BCD4_ALT, WORDS_SWAPPED, 0, TAG_ANALOG, 1234, {0, 0}, {0x12, 0x34}},
    {"bcd4 -1", BCD4, WORDS, 0, TAG_ANALOG, -1, {0, 0}, {0x35, 0x55}},  // 65535 -> 5535
    {"bcd2", BCD2, WORDS, 0, TAG_ANALOG, 7, {0x00, 0xAB}, {0x07, 0xAB}},
    {"bcd2 107", BCD2, WORDS_SWAPPED, 0, TAG_ANALOG, 107, {0x00, 0xAB}, {0x07, 0xAB}},
    {"bcd2 -1", BCD2, BYTES, 0, TAG_ANALOG, -1, {0x00}, {0x35}},
    {"bcd8", BCD8, LONGS, 0, TAG_LONG, 12345678, {0, 0, 0, 0}, {0x78, 0x56, 0x34, 0x12}},
    {"bcd8 -1", BCD8, LONGS, 0, TAG_LONG, -1, {0, 0, 0, 0}, {0x95, 0x72, 0x96, 0x94}},
    {"bcd8 from real", BCD8, LONGS_SWAPPED, 0, TAG_REAL, 99.9, {0, 0, 0, 0}, {0, 0, 0, 0x99}},
    // DECADE
    {"decade 0", DECADE, WORDS, 0, TAG_ANALOG, 0, {0xFF, 0xFF}, {0x00, 0x00}},
    {"decade -5", DECADE, WORDS, 0, TAG_ANALOG, -5, {0xFF, 0xFF}, {0x00, 0x00}},
    {"decade 9", DECADE, WORDS, 0, TAG_ANALOG, 9, {0xFF, 0xFF}, {0x00, 0x00}},
    {"decade 10", DECADE, WORDS, 0, TAG_ANALOG, 10, {0, 0}, {0x00, 0x40}},
    {"decade 999", DECADE, WORDS, 0, TAG_ANALOG, 999, {0, 0}, {0x00, 0x80}},
    {"decade 1000", DECADE, WORDS, 0, TAG_ANALOG, 1000, {0, 0}, {0x00, 0xC0}},
    {"decade 20000", DECADE, WORDS, 0, TAG_ANALOG, 20000, {0, 0}, {0x00, 0x00}},
    // FIX14
    {"fix14 0.0", FIX14, WORDS, 0, TAG_REAL, 0.0, {0, 0}, {0x00, 0x80}},
    {"fix14 0.5", FIX14, WORDS, 0, TAG_REAL, 0.5, {0, 0}, {0x00, 0x20}},
    {"fix14 -0.5", FIX14, WORDS, 0, TAG_REAL, -0.5, {0, 0}, {0x00, 0xA0}},
    {"fix14 1.0", FIX14, WORDS, 0, TAG_REAL, 1.0, {0, 0}, {0x00, 0x40}},
    {"fix14 1.5", FIX14, WORDS, 0, TAG_REAL, 1.5, {0, 0}, {0x00, 0x60}},
    {"fix14 -1.0", FIX14, WORDS, 0, TAG_REAL, -1.0, {0, 0}, {0x00, 0xC0}},
    {"fix14 2.0", FIX14, WORDS, 0, TAG_REAL, 2.0, {0, 0}, {0xFF, 0x7F}},
    {"fix14 -2.0", FIX14, WORDS, 0, TAG_REAL, -2.0, {0, 0}, {0xFF, 0xFF}},
    {"fix14 2.5 swapped", FIX14, WORDS_SWAPPED, 0, TAG_REAL, 2.5, {0, 0}, {0x7F, 0xFF}},
    {"fix14 from analog", FIX14, WORDS, 0, TAG_ANALOG, -1, {0, 0}, {0x00, 0xC0}},
    // SECS1970: + 315532800 (0x12CEA600), no lower limit
    {"secs1970 0", SECS1970, LONGS, 0, TAG_LONG, 0, {0, 0, 0, 0}, {0x00, 0xA6, 0xCE, 0x12}},
    {"secs1970 -1", SECS1970, LONGS, 0, TAG_LONG, -1, {0, 0, 0, 0}, {0xFF, 0xA5, 0xCE, 0x12}},
    {"secs1970 swapped", SECS1970, LONGS_SWAPPED, 0, TAG_LONG, 2, {0, 0, 0, 0},
     {0x12, 0xCE, 0xA6, 0x02}},
    // TIM0 (BCD YR MO DY HR MI SC) of 2004-03-15 08:07:06 = 763805226
    {"tim bytes", TIM0, BYTES, 6, TAG_LONG, 763805226, {0, 0, 0, 0, 0, 0},
     {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},
    {"tim bit-addressed", TIM0, {0}, 6, TAG_LONG, 763805226, {0, 0, 0, 0, 0, 0},
     {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},
    {"tim words", TIM0, WORDS, 6, TAG_LONG, 763805226, {0, 0, 0, 0, 0, 0},
     {0x03, 0x04, 0x08, 0x15, 0x06, 0x07}},
    {"tim words swapped", TIM0, WORDS_SWAPPED, 6, TAG_LONG, 763805226, {0, 0, 0, 0, 0, 0},
     {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},
    // the last long is covered in part: its bytes beyond the record stay
    {"tim longs", TIM0, LONGS, 6, TAG_LONG, 763805226, {0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD},
     {0x08, 0x15, 0x03, 0x04, 0xAA, 0xBB, 0x06, 0x07}},
    {"tim from real", TIM0, BYTES, 6, TAG_REAL, 763805226.9, {0, 0, 0, 0, 0, 0},
     {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},
    {"tim shorter than an element", TIM1, LONGS, 3, TAG_LONG, 763776000, {0, 0, 0, 0},
     {0, 0, 0, 0}},
    {"tim1 binary", TIM1, BYTES, 4, TAG_LONG, 763776000, {0xEE, 0, 0, 0}, {0x00, 0x04, 0x03, 0x0F}},
};

// The checks are EXPECT, not ASSERT, so one wrong row neither hides the rows after it nor skips
// the reset of the layouts at the end.
TEST(TagToBlock, GoldenElementsOfEveryCode) {
  testing::set_test_time_formats();
  for (const EncodeCase& c : ENCODE_CASES) {
    SCOPED_TRACE(c.what);
    // The item made below points to this station, so the block has to live until the conversion
    // has returned.
    BlockStation block(c.format, c.start);
    const Slot value = number_slot(c.kind, c.value);
    Element element(c.before);
    // The room is the whole buffer and not the width of the element. An encoder that writes too
    // much is then not held back by the room check, and its extra bytes land on the sentinels.
    tag_to_block(element.bytes, sizeof element.bytes, value.bytes,
                 make_item(block, c.kind, c.code, c.bit_or_length, c.address));
    // The comparison covers as many bytes as the row lists, including those the encoder must
    // preserve: BYTE_LO over {0x00, 0xAB} has to leave the 0xAB.
    EXPECT_EQ(element.first(c.expected.size()), c.expected);
    EXPECT_TRUE(element.untouched_from(c.expected.size())) << "write past the element";
  }
  reset_time_layouts();
}

// Text rows have a separate type because their value is a string with its own length, while kind
// and code are the same for all of them.
struct TextEncodeCase {
  const char* what;
  Format format;
  // The item's bit_or_length: the number of bytes the item takes in the block, whatever the length
  // of the text. A shorter text is filled up with zeros, a longer one is cut.
  uint16_t length;
  const char* text;
  uint16_t text_length;  // the slot's length
  std::vector<unsigned char> before;
  std::vector<unsigned char> expected;
};

// In the row "longs" five characters need two elements. The last one, 1 2 3 4, is first reversed
// to 4 3 2 1, the copy puts O over the 4, and reversing again gives 1 2 3 O. Without the first
// reversal the three preserved bytes would come out in the wrong order.
const TextEncodeCase TEXT_ENCODE_CASES[] = {
    // HELLO on words: first character in the high byte; the sixth position keeps its 0x55
    {"words", WORDS, 5, "HELLO", 5, {0, 0, 0, 0, 0x55, 0}, {0x45, 0x48, 0x4C, 0x4C, 0x55, 0x4F}},
    {"words swapped", WORDS_SWAPPED, 5, "HELLO", 5, {0, 0, 0, 0, 0, 0x55},
     {'H', 'E', 'L', 'L', 'O', 0x55}},
    {"bytes", BYTES, 5, "HELLO", 5, {0, 0, 0, 0, 0}, {'H', 'E', 'L', 'L', 'O'}},
    {"bit-addressed", {0}, 5, "HELLO", 5, {0, 0, 0, 0, 0}, {'H', 'E', 'L', 'L', 'O'}},
    {"longs", LONGS, 5, "HELLO", 5, {0, 0, 0, 0, 1, 2, 3, 4},
     {'L', 'L', 'E', 'H', 1, 2, 3, 'O'}},
    {"padded with zeros", BYTES, 4, "HI", 2, {9, 9, 9, 9}, {'H', 'I', 0, 0}},
    {"padded words", WORDS, 4, "HI", 2, {9, 9, 9, 9}, {'I', 'H', 0, 0}},
    {"slot length ends the text", BYTES, 5, "HELLO", 3, {9, 9, 9, 9, 9}, {'H', 'E', 'L', 0, 0}},
    {"longer text cut at L", BYTES, 2, "HELLO", 5, {9, 9}, {'H', 'E'}},
    {"class 3 with swap", {3, true}, 3, "ABC", 3, {0, 0, 0}, {'A', 'B', 'C'}},
};

TEST(TagToBlock, TextIntoTheElements) {
  for (const TextEncodeCase& c : TEXT_ENCODE_CASES) {
    SCOPED_TRACE(c.what);
    BlockStation block(c.format);
    char text[16];
    // The slot refers to the characters instead of holding them, so this array must outlive the
    // conversion.
    std::snprintf(text, sizeof text, "%s", c.text);
    // 15 is the array's size less the terminating zero. The slot's length is passed apart from the
    // string so that a row can end the text early: HELLO with length 3 sends H, E, L and two
    // zeros.
    const Slot value = text_slot(text, 15, c.text_length);
    Element element(c.before);
    tag_to_block(element.bytes, sizeof element.bytes, value.bytes,
                 make_item(block, TAG_MESSAGE, TEXT, c.length));
    EXPECT_EQ(element.first(c.expected.size()), c.expected);
    EXPECT_TRUE(element.untouched_from(c.expected.size()));
  }
}

// Each item is refused for one reason: its code, its kind, its missing station or too little room.
// The buffer must then still be all sentinels.
TEST(TagToBlock, NothingIsWrittenWhereTheItemDoesNotAllowIt) {
  BlockStation block(WORDS);
  const Slot analog = number_slot(TAG_ANALOG, 7);
  struct Case {
    const char* what;
    BlockItem item;
    // 24 where the room is not what stops the item. The other rows are one byte short of the
    // element, for example 7 for the eight bytes of a REAL64, so a partial write would be caught.
    std::size_t room;
  };
  BlockItem orphan = make_item(block, TAG_ANALOG, WORD);
  // The rest of the item stays valid, which leaves the missing station as the only ground for
  // refusal.
  orphan.station = nullptr;
  const Case cases[] = {
      {"text on an analog tag", make_item(block, TAG_ANALOG, TEXT, 4), 24},
      {"code 0", make_item(block, TAG_ANALOG, 0), 24},
      {"code 32", make_item(block, TAG_ANALOG, 32), 24},
      {"kind 5", make_item(block, 5, WORD), 24},
      {"no station", orphan, 24},
      {"word beyond the room", make_item(block, TAG_ANALOG, WORD), 1},
      {"real64 beyond the room", make_item(block, TAG_ANALOG, REAL64), 7},
      {"text beyond the room", make_item(block, TAG_MESSAGE, TEXT, 6), 5},
      {"tim beyond the room", make_item(block, TAG_LONG, TIM0, 6), 5},
  };
  // The TIM row needs a usable layout; otherwise it could write nothing for a reason other than
  // the room.
  testing::set_test_time_formats();
  char text[8] = "ABCDEF";
  const Slot message = text_slot(text, 7, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Element element({});
    // The slot has to match the item's kind, because the text encoder follows the slot to its
    // characters. The message holds six characters, as many as the text row asks for.
    tag_to_block(element.bytes, c.room, c.item.kind == TAG_MESSAGE ? message.bytes : analog.bytes,
                 c.item);
    EXPECT_TRUE(element.untouched_from(0));
  }
  Element element({});
  // The table always supplies a slot, so the null value is tried separately, with an item that
  // would otherwise write a word.
  tag_to_block(element.bytes, 24, nullptr, make_item(block, TAG_ANALOG, WORD));
  EXPECT_TRUE(element.untouched_from(0));
  reset_time_layouts();
}

// A message tag's text is a real by its leading decimal number only: a REAL32 item on a tag
// holding "0x1A" sends 0.0, not the 26.0 that strtod reads.
TEST(TagToBlock, RealCodesTakeTheDecimalNumberOfAText) {
  // The hexadecimal row for REAL64 tells the two readings apart: strtod takes 0x1p4 as 16, which
  // would give the bytes of the last row, while the decimal reading stops after the 0. An ordinary
  // decimal exponent does count, as in -1.5e1.
  const struct {
    const char* text;
    uint16_t code;
    std::vector<unsigned char> expected;
  } cases[] = {
      {"26", REAL32, {0x00, 0x00, 0xD0, 0x41}},    // 26.0f = 0x41D00000
      {"0x1A", REAL32, {0x00, 0x00, 0x00, 0x00}},  // 0.0f
      {"nan", REAL32, {0x00, 0x00, 0x00, 0x00}},
      {"-inf", REAL32, {0x00, 0x00, 0x00, 0x00}},
      {"-1.5e1", REAL32, {0x00, 0x00, 0x70, 0xC1}},  // -15.0f = 0xC1700000
      {"0x1p4", REAL64, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"16", REAL64, {0, 0, 0, 0, 0, 0, 0x30, 0x40}},  // 16.0 = 0x4030000000000000
  };
  BlockStation block(WORDS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char text[16];
    std::snprintf(text, sizeof text, "%s", c.text);
    // The slot covers the whole string, so it is the number parser and not the slot's length that
    // stops at the x.
    const Slot value = text_slot(text, 15, static_cast<uint16_t>(std::strlen(text)));
    Element element({});
    tag_to_block(element.bytes, sizeof element.bytes, value.bytes,
                 make_item(block, TAG_MESSAGE, c.code));
    EXPECT_EQ(element.first(c.expected.size()), c.expected);
    EXPECT_TRUE(element.untouched_from(c.expected.size()));
  }
}

// A TIM item configured shorter than its layout (TIM0: six BCD bytes YR MO DY HR MI SC) gets
// the first bit_or_length bytes of the whole record; nothing past them is written.
TEST(TagToBlock, TimeItemShorterThanItsLayoutTakesTheRecordsFirstBytes) {
  testing::set_test_time_formats();
  const struct {
    const char* what;
    Format format;
    uint16_t length;
    std::vector<unsigned char> expected;  // 2004-03-15 08:07:06
  } cases[] = {
      {"bytes, 4 of 6", BYTES, 4, {0x04, 0x03, 0x15, 0x08}},
      {"bytes, 1 of 6", BYTES, 1, {0x04}},
      {"words, 4 of 6", WORDS, 4, {0x03, 0x04, 0x08, 0x15}},  // first byte high in each word
      // 3 bytes in two words: the byte of the second word that the record leaves keeps its place
      {"words, 3 of 6", WORDS, 3, {0x03, 0x04, SENTINEL, 0x15}},
      {"words swapped, 5 of 6", WORDS_SWAPPED, 5, {0x04, 0x03, 0x15, 0x08, 0x07}},
      {"longs, 4 of 6", LONGS, 4, {0x08, 0x15, 0x03, 0x04}},
  };
  // The encoder builds all six bytes in its own buffer and copies the item's share. On longs, the
  // first four, 04 03 15 08, are reversed as one element into 08 15 03 04.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockStation block(c.format);
    // Tag times count seconds from 1980-01-01. 2004-03-15 is 8840 days later, 8840 * 86400 =
    // 763776000, and 08:07:06 adds 29226, which gives 763805226.
    const Slot seconds = number_slot(TAG_LONG, 763805226);
    Element element({});
    tag_to_block(element.bytes, sizeof element.bytes, seconds.bytes,
                 make_item(block, TAG_LONG, TIM0, c.length));
    EXPECT_EQ(element.first(c.expected.size()), c.expected);
    EXPECT_TRUE(element.untouched_from(c.expected.size())) << "write past the item";
  }
  reset_time_layouts();
}

// GoogleTest requires all tests of one suite to share a fixture class. The suite TagToBlock uses
// plain TEST, so the tests that need ConversionTest go under another name.
class TagToBlockStatus : public ConversionTest {};

// The blocks are unswapped on purpose: with swap the bytes are copied in order whatever the size
// class, as the text row "class 3 with swap" shows, and nothing is reported.
TEST_F(TagToBlockStatus, TextAndTimeOnOddSizeClassesReportImxBound) {
  char text[8] = "HELLO";
  const Slot message = text_slot(text, 7, 5);
  const Slot seconds = number_slot(TAG_LONG, 763805226);
  for (uint8_t size_class : {3, 5, 8, 15}) {
    SCOPED_TRACE(int{size_class});
    BlockStation block({size_class});
    Element element({});
    // Clears the status before each conversion, so the check that follows cannot pass on one left
    // by the conversion before it.
    mvk_write_text(message_tag, "");
    tag_to_block(element.bytes, 24, message.bytes, make_item(block, TAG_MESSAGE, TEXT, 5));
    expect_status("IMX_BOUND", STATUS_FAILED);
    mvk_write_text(message_tag, "");
    // A record shorter than one element is dropped silently before the size class is looked at.
    // Nine bytes fill an element of 8 but not one of 15, so class 15 has no status to expect here.
    if (size_class < 9) {  // TIM2 (9 bytes) spans at least one element
      tag_to_block(element.bytes, 24, seconds.bytes, make_item(block, TAG_LONG, TIM2, 9));
      expect_status("IMX_BOUND", STATUS_FAILED);
    }
    EXPECT_TRUE(element.untouched_from(0));
  }
}

// Unlike TEXT and TIM, a BIT item on such a block is skipped without a report, so both the
// untouched buffer and the absence of a status are checked.
TEST_F(TagToBlockStatus, BitOnOddSizeClassesIsSilent) {
  BlockStation block({3});
  const Slot one = number_slot(TAG_DIGITAL, 1);
  Element element({});
  tag_to_block(element.bytes, 24, one.bytes, make_item(block, TAG_DIGITAL, BIT, 0));
  EXPECT_TRUE(element.untouched_from(0));
  expect_no_status();
}

TEST_F(TagToBlockStatus, TimeWithoutMemoryWritesNothing) {
  BlockStation block(WORDS);
  const Slot seconds = number_slot(TAG_LONG, 763805226);
  Element element({});
  // Called after the block, slot and element exist, so that the failing allocation is the
  // encoder's record buffer. The six-byte item on words passes the length check and does reach
  // that allocation.
  mem_fail_at(1);
  tag_to_block(element.bytes, 24, seconds.bytes, make_item(block, TAG_LONG, TIM0, 6));
  EXPECT_TRUE(element.untouched_from(0));
  expect_status("NOMEMORY", STATUS_FAILED);
}

// TIM0 and SECS1970 take a message tag's text as a date, not as a number, so one slot serves both
// and must give the same moment.
TEST_F(TagToBlockStatus, DateTextsOfMessageTagsAreParsed) {
  BlockStation block(BYTES);
  char text[32] = "15/03/2004 08:07:06";
  const Slot value = text_slot(text, 31, 19);
  Element record({});
  tag_to_block(record.bytes, 24, value.bytes, make_item(block, TAG_MESSAGE, TIM0, 6));
  EXPECT_EQ(record.first(6), (std::vector<unsigned char>{0x04, 0x03, 0x15, 0x08, 0x07, 0x06}));
  EXPECT_TRUE(record.untouched_from(6));
  Element secs({});
  tag_to_block(secs.bytes, 24, value.bytes, make_item(block, TAG_MESSAGE, SECS1970));
  // An unswapped block holds the long with its low byte first. The expected sum is 763805226 +
  // 315532800 = 1079338026.
  EXPECT_EQ(get_le32(secs.bytes), 763805226u + SECONDS_1970_TO_1980);
  expect_no_status();
}

// Every kind into every code: the element is the one written from the tag value converted by
// the grid into the code's intermediate kind.

TEST(TagToBlock, EveryKindIntoEveryCodeIsTheGridOfItsValue) {
  testing::set_test_time_formats();
  char texts[3][16] = {"1234", "-7.5", "70000"};
  // Includes a fraction, a negative value, one beyond 16 bits and one beyond 32 bits, where
  // conversions between kinds cut or round.
  const double numbers[] = {0.0, 1.0, -1.0, 3.7, -32768.0, 70000.0, 12345.0, 1e12};
  for (uint16_t code = FIRST_CONVERSION; code <= LAST_CONVERSION; ++code) {
    if (code == TEXT) continue;  // message tags only, above
    const int to = testing::intermediate_kind(code);
    for (uint8_t size_class : {0, 1, 2, 4}) {
      for (bool swap : {false, true}) {
        BlockStation block({size_class, swap, true}, 0);
        std::vector<Slot> values;
        std::vector<int> kinds;
        for (double n : numbers) {
          for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
            // As a real every number; else the whole numbers that the kind holds.
            const double limit = kind == TAG_LONG ? 2e9 : 32768;
            // Values outside the limit become 0, because the slot of an integer kind could not
            // hold them. 70000 is 0 for an analog tag but stays 70000 for a long one, 1e12 stays
            // only for a real, and 3.7 becomes 3 for the integer kinds. The limit is on the
            // magnitude, so -32768 is also replaced for digital and analog tags.
            const double v = kind == TAG_REAL ? n : (std::fabs(n) < limit ? std::trunc(n) : 0);
            values.push_back(number_slot(kind, v));
            kinds.push_back(kind);
          }
        }
        // The intermediate conversion reads a text as a number, while these codes read it as a
        // date. The two routes would not be comparable.
        if (code != SECS1970 && !is_time_record_code(code)) {  // dates, above
          for (char* text : texts) {
            values.push_back(text_slot(text, 15, static_cast<uint16_t>(std::strlen(text))));
            kinds.push_back(TAG_MESSAGE);
          }
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
          SCOPED_TRACE(::testing::Message() << "code " << code << " class " << int{size_class}
                                            << " swap " << swap << " kind " << kinds[i]);
          Slot intermediate;
          convert_tag_value(values[i].bytes, kinds[i], intermediate.bytes, to);
          Element direct({}), via_grid({});
          // One item shape serves all codes: 6 is the bit number for BIT and the byte count for
          // TIM, and address 3 picks the bit on the bit-addressed block.
          tag_to_block(direct.bytes, sizeof direct.bytes, values[i].bytes,
                       make_item(block, kinds[i], code, 6, 3));
          tag_to_block(via_grid.bytes, sizeof via_grid.bytes, intermediate.bytes,
                       make_item(block, to, code, 6, 3));
          // All 24 bytes are compared, so the two routes must also agree on what they leave
          // untouched.
          ASSERT_EQ(direct.first(sizeof direct.bytes), via_grid.first(sizeof via_grid.bytes));
        }
      }
    }
  }
  reset_time_layouts();
}

// ---- Round trips: encode, then decode, over sweeps of every lossless code -----------------

// Bytes that the code's element spans in a block of this format.
std::size_t element_width(uint16_t code, const Format& f, uint16_t bit_or_length) {
  // This is an upper bound for the check on stray writes. Codes that change a single byte of a
  // word, such as BYTE_LO, fall under the default of 2.
  switch (code) {
    case BIT: return f.size_class <= 1 ? 1 : f.size_class;
    case SBYTE:
    case BCD2: return 1;
    case LONG: case LONG_WS: case REAL32: case REAL32_WS: case EMREAL: case BCD8:
    case SECS1970: return 4;
    case REAL64: return 8;
    case TEXT:
    default:
      if (code == TEXT || is_time_record_code(code)) {
        const unsigned size = f.size_class <= 1 || f.swap ? 1 : f.size_class;
        // Rounds up to whole elements, since an unswapped last element may be filled from its far
        // end: 5 bytes on longs give (5 + 3) / 4 * 4 = 8. With swap or on bytes the size is 1 and
        // the width is the length itself.
        return (bit_or_length + size - 1) / size * size;
      }
      return 2;
  }
}

// Encodes `value` of `kind` into a sentinel-filled block, checks that only the element's bytes
// changed, and gives the value decoded from them.
double round_trip(const Format& f, uint16_t code, int kind, double value,
                  uint16_t bit_or_length = 0, uint16_t address = 0) {
  BlockStation block(f, 0);
  const BlockItem item = make_item(block, kind, code, bit_or_length, address);
  const Slot in = number_slot(kind, value);
  Element element({});
  tag_to_block(element.bytes, sizeof element.bytes, in.bytes, item);
  // EXPECT is required here: ASSERT returns without a value and does not compile in a function
  // that returns a double.
  EXPECT_TRUE(element.untouched_from(element_width(code, f, bit_or_length)));
  Slot out;
  block_to_tag(out.bytes, element.bytes, sizeof element.bytes, item);
  return out.number(kind);
}

const Format ALL_FORMATS[] = {
    {1}, {1, true}, {2}, {2, true}, {4}, {4, true},
};

// Each code is swept only over the values it can hold; beyond them the encoder cuts digits or bits
// and the value would not come back.
TEST(ConversionRoundTrip, WholeNumberCodes) {
  for (const Format& f : ALL_FORMATS) {
    SCOPED_TRACE(::testing::Message() << "class " << int{f.size_class} << " swap " << f.swap);
    for (int v = -32768; v <= 32767; ++v) {
      ASSERT_EQ(round_trip(f, WORD, TAG_ANALOG, v), v);
      if (v >= 0 && v <= 255) {
        ASSERT_EQ(round_trip(f, BYTE_LO, TAG_ANALOG, v), v);
        ASSERT_EQ(round_trip(f, BYTE_HI, TAG_ANALOG, v), v);
      }
      if (v >= -128 && v <= 127) {
        ASSERT_EQ(round_trip(f, SBYTE, TAG_ANALOG, v), v);
      }
      if (v >= 0 && v <= 9999) {
        ASSERT_EQ(round_trip(f, BCD4, TAG_ANALOG, v), v);
        ASSERT_EQ(round_trip(f, BCD4_ALT, TAG_ANALOG, v), v);
      }
      if (v >= 0 && v <= 99) {
        ASSERT_EQ(round_trip(f, BCD2, TAG_ANALOG, v), v);
      }
      // 16383 is 2^14 - 1, the largest value of 14 bits. The encoder writes all 16 bits, so larger
      // values would be lost on reading.
      if (v >= 0 && v <= 16383) {
        ASSERT_EQ(round_trip(f, WORD14, TAG_ANALOG, v), v);
      }
      // With bit_or_length 11 the signed field runs from -2^11 to 2^11 - 1.
      if (v >= -2048 && v <= 2047) {
        ASSERT_EQ(round_trip(f, SIGNED_FIELD, TAG_ANALOG, v, 11), v);
      }
    }
    // DECADE stores only the power of ten: 999 is written with the same bits as 100, so only the
    // exact powers come back unchanged.
    for (int v : {1, 10, 100, 1000}) ASSERT_EQ(round_trip(f, DECADE, TAG_ANALOG, v), v);
    // The counter is 64 bits wide so that the last step can pass INT32_MAX without overflow. The
    // step is 7 * 0x10001, which adds 7 to both halves of the long, so exchanged words would not
    // go unnoticed.
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 65537 * 7) {
      ASSERT_EQ(round_trip(f, LONG, TAG_LONG, double(v)), double(v));
      ASSERT_EQ(round_trip(f, LONG_WS, TAG_LONG, double(v)), double(v));
      ASSERT_EQ(round_trip(f, REAL64, TAG_LONG, double(v)), double(v));
      if (v >= 0 && v <= 99999999) {
        ASSERT_EQ(round_trip(f, BCD8, TAG_LONG, double(v)), double(v));
      }
      // The encoder adds 315532800, so larger values would leave the signed 32-bit range after the
      // shift: the limit is 2147483647 - 315532800 = 1831950847.
      if (v >= 1 && v <= INT32_MAX - int64_t{SECONDS_1970_TO_1980}) {
        ASSERT_EQ(round_trip(f, SECS1970, TAG_LONG, double(v)), double(v));
      }
    }
  }
}

TEST(ConversionRoundTrip, RealCodes) {
  for (const Format& f : ALL_FORMATS) {
    // A 64-bit counter, because the end value 2^32 does not fit in 32 bits. The stride visits
    // about 65,500 bit patterns instead of all of them.
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 0x10003) {
      const float single = float_from_bits(static_cast<uint32_t>(bits));
      // NaN is not equal to itself, so the comparison would fail even after a perfect round trip.
      if (std::isnan(single)) continue;
      ASSERT_EQ(round_trip(f, REAL32, TAG_REAL, single), single);
      ASSERT_EQ(round_trip(f, REAL32_WS, TAG_REAL, single), single);
      const double wide = double_from_bits(bits * 0x9E3779B97F4A7C15ull);  // spread over doubles
      if (!std::isnan(wide)) {
        ASSERT_EQ(round_trip(f, REAL64, TAG_REAL, wide), wide);
      }
    }
    for (double x = 1e-30; x < 1e30; x *= 1.9) {
      const double kept = float_from_bits(float_to_bits(static_cast<float>(x)) & 0xFFFFFFFEu);
      // 23 significant bits survive EMREAL whole
      int exponent;
      const double fraction = std::frexp(kept, &exponent);
      // frexp gives a fraction from 0.5 up to below 1. Scaling it by 2^23, dropping what lies
      // behind the point and scaling back leaves a value that EMREAL can hold exactly, so the
      // comparison needs no tolerance.
      const double exact = std::ldexp(std::trunc(std::ldexp(fraction, 23)), exponent - 23);
      ASSERT_EQ(round_trip(f, EMREAL, TAG_REAL, exact), exact);
      // The negative value is a case of its own: the golden rows store -1.0 as 0x00800000, not as
      // the bits of 1.0 with a sign added.
      ASSERT_EQ(round_trip(f, EMREAL, TAG_REAL, -exact), -exact);
    }
  }
}

TEST(ConversionRoundTrip, EveryFix14Word) {
  for (const Format& f : {Format{2}, Format{2, true}}) {
    for (uint32_t w = 1; w <= 0xFFFF; ++w) {
      // Starts from the device word instead of a chosen number, so each value tried is one that
      // FIX14 can represent. The decoded values are compared, not the words.
      const double x = fix14_decode(static_cast<uint16_t>(w));
      ASSERT_EQ(round_trip(f, FIX14, TAG_REAL, x), x) << std::hex << w;
    }
  }
}

TEST(ConversionRoundTrip, EveryBitOfEveryElement) {
  for (uint8_t size_class : {1, 2, 4}) {
    for (bool swap : {false, true}) {
      for (bool lsb : {false, true}) {
        for (bool origin1 : {false, true}) {
          const Format f{size_class, swap, lsb, origin1};
          for (int n = 0; n < 8 * size_class; ++n) {
            // With origin 1 the valid numbers run from 1 to 8 * size_class; 0 would name no bit
            // and write nothing.
            const auto bit = static_cast<uint16_t>(n + origin1);
            ASSERT_EQ(round_trip(f, BIT, TAG_DIGITAL, 1, bit), 1);
            // Both values are needed. The block starts out as sentinel bytes, so one of the two
            // would be read back correctly even if nothing had been written.
            ASSERT_EQ(round_trip(f, BIT, TAG_DIGITAL, 0, bit), 0);
          }
        }
      }
    }
  }
  for (bool lsb : {false, true}) {
    // In a bit-addressed block the address chooses the bit and bit_or_length stays 0. Sixteen
    // addresses go through the eight bits of a byte twice.
    for (uint16_t address = 0; address < 16; ++address) {
      ASSERT_EQ(round_trip({0, false, lsb}, BIT, TAG_DIGITAL, 1, 0, address), 1);
    }
  }
}

TEST(ConversionRoundTrip, TimeRecordsAcrossTheirYears) {
  testing::set_test_time_formats();
  const Format formats[] = {{0}, {1}, {2}, {2, true}, {4}, {4, true}};
  for (const Format& f : formats) {
    // TIM0 has no century: 1980 .. 2079. A long tag holds seconds from 2048 on as their
    // low 32 bits, negative.
    for (uint32_t s = 0; s < 3155760000u; s += 7777777) {
      // Seconds from 2^31 on turn negative, for example 3000000000 becomes -1294967296. The
      // decoder has to return the same negative number.
      const double as_long = static_cast<int32_t>(s);
      ASSERT_EQ(round_trip(f, TIM0, TAG_LONG, as_long, 6), as_long) << s;
    }
  }
  reset_time_layouts();
}

// A device clock's time of day (a layout without date fields) comes back as that time on
// 1980-01-01, for a long tag and as a date text.
TEST(ConversionRoundTrip, TimeOfDayRecords) {
  testing::set_test_time_formats();
  // Replaces one layout in the global table, after the test formats are set, with three BCD bytes
  // and no date. ASSERT, because the rest of the test means nothing without it.
  ASSERT_EQ(parse_time_layout("BCD,HR,MI,SC", &g_time_layouts.layouts[3]), 0);
  // Three bytes: on long elements they would not fill one element, which converts nothing.
  for (const Format& f : {Format{0}, Format{1}, Format{2}, Format{2, true}}) {
    SCOPED_TRACE(::testing::Message() << "class " << int{f.size_class} << " swap " << f.swap);
    for (uint32_t s = 0; s < 86400; s += 37) {
      ASSERT_EQ(round_trip(f, TIM3, TAG_LONG, s, 3), s);
    }
    // Only the time of day survives: 763805226 less 8840 whole days of 86400 seconds is 29226.
    ASSERT_EQ(round_trip(f, TIM3, TAG_LONG, 763805226, 3), 29226);  // 2004-03-15 08:07:06
  }
  BlockStation block(Format{1});
  char in_text[32] = "15/03/2004 08:07:06";
  const Slot in = text_slot(in_text, 31, 19);
  Element element({});
  tag_to_block(element.bytes, sizeof element.bytes, in.bytes,
               make_item(block, TAG_MESSAGE, TIM3, 3));
  EXPECT_EQ(element.first(3), (std::vector<unsigned char>{0x08, 0x07, 0x06}));
  // The decoder needs a place for the text it produces; the item handed to block_to_tag carries
  // this buffer.
  TextBuffer out_text(31);
  Slot out;
  block_to_tag(out.bytes, element.bytes, sizeof element.bytes,
               make_item(block, TAG_MESSAGE, TIM3, 3, 0, &out_text));
  EXPECT_EQ(out.text(), "01/01/1980 08:07:06");  // was the text of 0 seconds' "no time"
  reset_time_layouts();
  // This test also checks a formatted date, so the date format is put back as well as the layouts.
  reset_date_time_format();
}

TEST(ConversionRoundTrip, Texts) {
  for (const Format& f : ALL_FORMATS) {
    // Lengths 1 to 9 include whole and partly filled last elements for words and longs; 9 bytes on
    // longs reach into a third element.
    for (uint16_t length = 1; length <= 9; ++length) {
      BlockStation block(f);
      TextBuffer buffer(12);
      const BlockItem item = make_item(block, TAG_MESSAGE, TEXT, length, 0, &buffer);
      char text[16] = "ABCDEFGHIJKL";
      const Slot in = text_slot(text, 15, length);
      Element element({});
      tag_to_block(element.bytes, sizeof element.bytes, in.bytes, item);
      EXPECT_TRUE(element.untouched_from(element_width(TEXT, f, length)));
      Slot out;
      block_to_tag(out.bytes, element.bytes, sizeof element.bytes, item);
      // The text must have exactly `length` characters. In a partly covered last element the
      // sentinel bytes stay in the block, and this shows that the decoder does not take them for
      // text.
      EXPECT_EQ(out.text(), std::string(text, length));
    }
  }
}

}  // namespace
}  // namespace sb
