/*
 * Tests decoding of raw block bytes into tag slots: a BlockStation supplies the block's format,
 * make_item ties a tag kind and conversion code to it, and block_to_tag writes the result into a
 * Slot. Tables of golden rows pin down exact values, and later tests cover refused input, text,
 * dates, reported statuses and agreement with convert_tag_value. Besides the value, many checks
 * look at the slot bytes and buffer guards that must stay unchanged. Time layouts and the memory
 * failure switch live outside the single call, so they have to be set before the conversion that
 * depends on them.
 */
#include "convert/block_to_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "convert/conversion_test_support.h"
#include "convert/tag_value_grid.h"
#include "platform/memory/memory.h"

namespace sb {
namespace {

using testing::BlockStation;
using testing::ConversionTest;
using testing::Format;
using testing::make_item;
using testing::SENTINEL;
using testing::Slot;
using testing::TextBuffer;

// One golden row: the bytes are decoded under the given format and code, and the slot, read back
// as `kind`, must equal `number`.
struct DecodeCase {
  const char* what;
  uint16_t code;
  Format format;
  // The meaning depends on the code: the bit number for BIT, the position of the sign bit for
  // SIGNED_FIELD (low byte only, so 0x0B0B acts as 11), and the record length in bytes for the TIM
  // codes.
  uint16_t bit_or_length;
  std::vector<unsigned char> bytes;  // the element (and the block's bytes after it)
  int kind;                          // the item's tag kind
  double number;                     // the tag value expected
  // Address and start matter for the bit-addressed rows, where their distance selects the bit: 111
  // - 100 = 11, and 11 % 8 = 3, which is mask 0x08 counted from the low end and 0x10 counted from
  // the high end.
  uint16_t address = 0;
  uint16_t start = 0;
};

// The first member is the element size in bytes, with 0 standing for bit-addressed blocks.
const Format BYTES{1};
const Format WORDS{2};
// The second member marks elements that arrive high byte first: the bytes 12 34 read as 0x1234
// here and as 0x3412 under WORDS.
const Format WORDS_SWAPPED{2, true};
const Format LONGS{4};

// Worked values behind some rows: BCD nibbles above 9 still count by their place, so 0xFFFF gives
// 15000 + 1500 + 150 + 15 = 16665. FIX14 is sign and magnitude in steps of 1/16384, so 0xA000 is
// -(0x2000 / 0x4000) = -0.5 and 0x8000 is zero. DECADE raises 10 to the top two bits, so 0xC123
// gives 1000, and WORD14 keeps the other fourteen, 0x0123 = 291. SECS1970 subtracts 315532800 and
// stops at 0. An analog tag keeps the low 16 bits: 70000 becomes 4464.
const DecodeCase DECODE_CASES[] = {
    // BIT: word MSB-first with origin 1, bit 1 is mask 0x8000
    {"bit msb origin1", BIT, {2, false, false, true}, 1, {0x00, 0x80}, TAG_DIGITAL, 1},  // 0x8000
    {"bit msb origin1 clear", BIT, {2, false, false, true}, 1, {0xFF, 0x7F}, TAG_DIGITAL, 0},
    {"bit on real", BIT, {2, false, false, true}, 1, {0x00, 0x80}, TAG_REAL, 1.0},
    {"bit on long", BIT, {2, false, false, true}, 1, {0x00, 0x80}, TAG_LONG, 1},
    {"bit word swapped lsb", BIT, {2, true, true}, 8, {0x01, 0x00}, TAG_DIGITAL, 1},   // 0x0100
    {"bit 8 of a byte", BIT, {1, false, true}, 8, {0xFF, 0xFF}, TAG_DIGITAL, 0},
    {"bit 0 origin 1", BIT, {1, false, true, true}, 0, {0xFF}, TAG_DIGITAL, 0},
    {"bit 7 byte lsb", BIT, {1, false, true}, 7, {0x80}, TAG_ANALOG, 1},
    {"bit-addressed lsb", BIT, {0, false, true}, 0, {0x08}, TAG_DIGITAL, 1, 111, 100},
    {"bit-addressed msb", BIT, {0, false, false}, 0, {0x10}, TAG_DIGITAL, 1, 111, 100},
    {"bit-addressed msb miss", BIT, {0, false, false}, 0, {0x08}, TAG_DIGITAL, 0, 111, 100},
    {"bit 31 of a long", BIT, {4, false, true}, 31, {0, 0, 0, 0x80}, TAG_DIGITAL, 1},
    {"bit 31 long swapped", BIT, {4, true, true}, 31, {0x80, 0, 0, 0}, TAG_DIGITAL, 1},
    {"bit 65535 of a long", BIT, {4, false, true}, 65535, {0xFF, 0xFF, 0xFF, 0xFF}, TAG_DIGITAL,
     0},
    // bytes of a word: 12 34
    {"byte lo", BYTE_LO, WORDS, 0, {0x12, 0x34}, TAG_ANALOG, 0x12},
    {"byte lo swapped", BYTE_LO, WORDS_SWAPPED, 0, {0x12, 0x34}, TAG_ANALOG, 0x34},
    {"byte hi", BYTE_HI, WORDS, 0, {0x12, 0x34}, TAG_ANALOG, 0x34},
    {"byte hi swapped", BYTE_HI, WORDS_SWAPPED, 0, {0x12, 0x34}, TAG_ANALOG, 0x12},
    {"byte hi unsigned", BYTE_HI, BYTES, 0, {0x00, 0xFF}, TAG_LONG, 255},
    {"sbyte", SBYTE, WORDS, 0, {0xFF, 0x01}, TAG_ANALOG, -1},
    {"sbyte ignores swap", SBYTE, WORDS_SWAPPED, 0, {0x80, 0x01}, TAG_ANALOG, -128},
    {"sbyte 127", SBYTE, BYTES, 0, {0x7F}, TAG_REAL, 127.0},
    // words
    {"word", WORD, WORDS, 0, {0x00, 0x80}, TAG_ANALOG, -32768},  // 0x8000
    {"word on long", WORD, WORDS, 0, {0x00, 0x80}, TAG_LONG, -32768},
    {"word on digital", WORD, WORDS, 0, {0x00, 0x80}, TAG_DIGITAL, 1},
    {"word on real", WORD, WORDS, 0, {0x00, 0x80}, TAG_REAL, -32768.0},
    {"word swapped", WORD, WORDS_SWAPPED, 0, {0x12, 0x34}, TAG_ANALOG, 0x1234},
    {"word from a byte block", WORD, BYTES, 0, {0x34, 0x12}, TAG_ANALOG, 0x1234},
    // longs: 01 02 03 04
    {"long", LONG, LONGS, 0, {1, 2, 3, 4}, TAG_LONG, 0x04030201},
    {"long swapped", LONG, {4, true}, 0, {1, 2, 3, 4}, TAG_LONG, 0x01020304},
    {"long ws", LONG_WS, WORDS, 0, {1, 2, 3, 4}, TAG_LONG, 0x02010403},
    {"long ws swapped", LONG_WS, WORDS_SWAPPED, 0, {1, 2, 3, 4}, TAG_LONG, 0x03040102},
    {"long -1", LONG, LONGS, 0, {0xFF, 0xFF, 0xFF, 0xFF}, TAG_LONG, -1},
    {"long on analog", LONG, LONGS, 0, {1, 2, 3, 4}, TAG_ANALOG, 0x0201},  // low 16 bits
    {"long on real", LONG, LONGS, 0, {0, 0, 0, 0x80}, TAG_REAL, -2147483648.0},
    // reals
    {"real64 1.5", REAL64, WORDS, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, TAG_REAL, 1.5},
    {"real64 swapped", REAL64, WORDS_SWAPPED, 0, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, TAG_REAL, 1.5},
    {"real64 on long", REAL64, WORDS, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}, TAG_LONG, -1},  // -1.5
    {"real32 0.1f", REAL32, LONGS, 0, {0xCD, 0xCC, 0xCC, 0x3D}, TAG_REAL,  // 0x3DCCCCCD
     0.100000001490116119384765625},
    {"real32 swapped", REAL32, {4, true}, 0, {0x3D, 0xCC, 0xCC, 0xCD}, TAG_REAL,
     0.100000001490116119384765625},
    {"real32 ws", REAL32_WS, WORDS, 0, {0xCC, 0x3D, 0xCD, 0xCC}, TAG_REAL,  // words 3DCC CCCD
     0.100000001490116119384765625},
    {"real32 ws swapped", REAL32_WS, WORDS_SWAPPED, 0, {0xCC, 0xCD, 0x3D, 0xCC}, TAG_REAL,
     0.100000001490116119384765625},
    {"real32 on analog", REAL32, LONGS, 0, {0x00, 0xB8, 0x88, 0x47}, TAG_ANALOG, 4464},  // 70000
    {"emreal 1.0", EMREAL, LONGS, 0, {0x00, 0x00, 0x40, 0x01}, TAG_REAL, 1.0},  // 0x01400000
    {"emreal -1.0", EMREAL, LONGS, 0, {0x00, 0x00, 0x80, 0x00}, TAG_REAL, -1.0},
    {"emreal swapped", EMREAL, {4, true}, 0, {0x00, 0x60, 0x00, 0x00}, TAG_REAL, 0.75},
    {"emreal zero", EMREAL, LONGS, 0, {0, 0, 0, 0x80}, TAG_DIGITAL, 0},
    {"fix14 1.0", FIX14, WORDS, 0, {0x00, 0x40}, TAG_REAL, 1.0},
    {"fix14 1.5", FIX14, WORDS, 0, {0x00, 0x60}, TAG_REAL, 1.5},
    {"fix14 0.5", FIX14, WORDS, 0, {0x00, 0x20}, TAG_REAL, 0.5},
    {"fix14 -0.5", FIX14, WORDS, 0, {0x00, 0xA0}, TAG_REAL, -0.5},
    {"fix14 -1.0", FIX14, WORDS, 0, {0x00, 0xC0}, TAG_REAL, -1.0},
    {"fix14 max", FIX14, WORDS, 0, {0xFF, 0x7F}, TAG_REAL, 1.99993896484375},
    {"fix14 min", FIX14, WORDS, 0, {0xFF, 0xFF}, TAG_REAL, -1.99993896484375},
    {"fix14 0x8000", FIX14, WORDS, 0, {0x00, 0x80}, TAG_REAL, 0.0},
    {"fix14 swapped", FIX14, WORDS_SWAPPED, 0, {0x60, 0x00}, TAG_REAL, 1.5},
    {"fix14 on analog", FIX14, WORDS, 0, {0xFF, 0xFF}, TAG_ANALOG, -1},
    // BCD
    {"bcd4", BCD4, WORDS, 0, {0x34, 0x12}, TAG_ANALOG, 1234},  // 0x1234
    {"bcd4 swapped", BCD4, WORDS_SWAPPED, 0, {0x12, 0x34}, TAG_ANALOG, 1234},
    {"bcd4 nibbles above 9", BCD4, WORDS, 0, {0xFF, 0xFF}, TAG_ANALOG, 16665},
    {"bcd4 0x001A", BCD4, WORDS, 0, {0x1A, 0x00}, TAG_ANALOG, 20},
    {"bcd4 alt", BCD4_ALT, WORDS, 0, {0x34, 0x12}, TAG_LONG, 1234},
    {"bcd2", BCD2, WORDS, 0, {0x99, 0x12}, TAG_ANALOG, 99},
    {"bcd2 ignores swap", BCD2, WORDS_SWAPPED, 0, {0x42, 0x12}, TAG_ANALOG, 42},
    {"bcd8", BCD8, LONGS, 0, {0x78, 0x56, 0x34, 0x12}, TAG_LONG, 12345678},
    {"bcd8 swapped", BCD8, {4, true}, 0, {0x12, 0x34, 0x56, 0x78}, TAG_LONG, 12345678},
    {"bcd8 on analog", BCD8, LONGS, 0, {0x78, 0x56, 0x34, 0x12}, TAG_ANALOG, 24910},  // low 16
    // word fields: 0xC123
    {"decade", DECADE, WORDS, 0, {0x23, 0xC1}, TAG_ANALOG, 1000},
    {"decade 10", DECADE, WORDS, 0, {0xFF, 0x7F}, TAG_ANALOG, 10},
    {"word14", WORD14, WORDS, 0, {0x23, 0xC1}, TAG_ANALOG, 291},
    {"signed field 11 set", SIGNED_FIELD, WORDS, 11, {0x00, 0x08}, TAG_ANALOG, -2048},
    {"signed field 11 clear", SIGNED_FIELD, WORDS, 11, {0xFF, 0x07}, TAG_ANALOG, 2047},
    {"signed field 14", SIGNED_FIELD, WORDS, 14, {0xFF, 0x7F}, TAG_ANALOG, 0x3FFF},
    {"signed field high byte ignored", SIGNED_FIELD, WORDS, 0x0B0B, {0x00, 0x08}, TAG_ANALOG,
     -2048},
    {"signed field 16", SIGNED_FIELD, WORDS, 16, {0xFF, 0xFF}, TAG_LONG, -1},
    // SECS1970: 315532800 = 0x12CEA600
    {"secs1970 at 1980", SECS1970, LONGS, 0, {0x00, 0xA6, 0xCE, 0x12}, TAG_LONG, 0},
    {"secs1970 one after", SECS1970, LONGS, 0, {0x01, 0xA6, 0xCE, 0x12}, TAG_LONG, 1},
    {"secs1970 negative", SECS1970, LONGS, 0, {0xFF, 0xFF, 0xFF, 0xFF}, TAG_LONG, 0},
    {"secs1970 most negative", SECS1970, {4, true}, 0, {0x80, 0, 0, 0}, TAG_LONG, 0},
    {"secs1970 largest", SECS1970, LONGS, 0, {0xFF, 0xFF, 0xFF, 0x7F}, TAG_REAL, 1831950847.0},
    {"secs1970 swapped", SECS1970, {4, true}, 0, {0x12, 0xCE, 0xA6, 0x02}, TAG_LONG, 2},
    // TIM0 (BCD YR MO DY HR MI SC): 2004-03-15 08:07:06 = 763805226
    {"tim bytes", TIM0, BYTES, 6, {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}, TAG_LONG, 763805226},
    {"tim bit-addressed", TIM0, {0}, 6, {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}, TAG_LONG,
     763805226},
    {"tim words", TIM0, WORDS, 6, {0x03, 0x04, 0x08, 0x15, 0x06, 0x07}, TAG_LONG, 763805226},
    {"tim words swapped", TIM0, WORDS_SWAPPED, 6, {0x04, 0x03, 0x15, 0x08, 0x07, 0x06},
     TAG_LONG, 763805226},
    {"tim longs", TIM0, LONGS, 6, {0x08, 0x15, 0x03, 0x04, 0xEE, 0xEE, 0x06, 0x07}, TAG_LONG,
     763805226},
    {"tim on real", TIM0, BYTES, 6, {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}, TAG_REAL, 763805226.0},
    {"tim record too short", TIM0, BYTES, 5, {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}, TAG_LONG, 0},
    {"tim1 binary", TIM1, BYTES, 4, {0xEE, 0x04, 0x03, 0x0F}, TAG_LONG, 763776000},
    // 2100-12-31 23:59:59: beyond 2^31 seconds, so the long tag holds the low 32 bits
    {"tim2 after 2048", TIM2, BYTES, 9, {21, 0, 12, 31, 23, 59, 59, 0, 0}, TAG_LONG,
     -476519297},
};

// Uses EXPECT rather than ASSERT, so a failing row neither hides the rows after it nor skips the
// reset of the time layouts at the end.
TEST(BlockToTag, GoldenElementsOfEveryCode) {
  // The TIM rows are decoded through these layouts, so they must be in place before the loop.
  testing::set_test_time_formats();
  for (const DecodeCase& c : DECODE_CASES) {
    SCOPED_TRACE(c.what);
    BlockStation block(c.format, c.start);
    const BlockItem item = make_item(block, c.kind, c.code, c.bit_or_length, c.address);
    Slot slot;
    block_to_tag(slot.bytes, c.bytes.data(), c.bytes.size(), item);
    // The comparison is exact, without a tolerance: a double holds each 32-bit integer exactly,
    // and the REAL32 rows spell out the widened float in full.
    EXPECT_EQ(slot.number(c.kind), c.number);
    // A write wider than the kind's own value would spill into the rest of the slot and change its
    // initial fill.
    EXPECT_TRUE(slot.untouched_from(value_slot_size(c.kind))) << "slot overrun";
  }
  reset_time_layouts();
}

// Message tags: the number's text goes into the item's own buffer, never past it.
TEST(BlockToTag, NumbersIntoMessageTagsUseTheItemsOwnBuffer) {
  struct Case {
    uint16_t code;
    std::vector<unsigned char> bytes;
    const char* text;
  };
  // Reals are printed with six decimals and no exponent, so DBL_MAX would need more than 300
  // characters. It can't fit the 80 of the buffer, and the text stays empty.
  const Case cases[] = {
      {WORD, {0x00, 0x80}, "-32768"},
      {BIT, {0x00, 0x80}, "1"},
      {LONG, {0xFF, 0xFF, 0xFF, 0x7F}, "2147483647"},
      {REAL64, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.500000"},
      {REAL64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}, ""},  // DBL_MAX: refused
      {FIX14, {0x00, 0x60}, "1.500000"},
  };
  // MSB-first with origin 1 makes bit 1 the mask 0x8000, which is why the BIT row with bytes 00 80
  // yields "1".
  BlockStation block({2, false, false, true});
  for (const Case& c : cases) {
    TextBuffer first(80), second(80);
    const BlockItem a = make_item(block, TAG_MESSAGE, c.code, 1, 0, &first);
    const BlockItem b = make_item(block, TAG_MESSAGE, WORD, 0, 0, &second);
    Slot slot_a, slot_b;
    block_to_tag(slot_a.bytes, c.bytes.data(), c.bytes.size(), a);
    const unsigned char other[2] = {0x07, 0x00};
    // The second item is converted before the first one's text is checked. If both shared one
    // area, "7" would have replaced the first text by then.
    block_to_tag(slot_b.bytes, other, sizeof other, b);
    EXPECT_EQ(slot_a.text(), c.text);
    EXPECT_EQ(slot_a.message().text, first.bytes);  // each item keeps its own area
    EXPECT_EQ(slot_a.message().capacity, 80);
    EXPECT_EQ(slot_b.text(), "7");
    EXPECT_TRUE(slot_a.untouched_from(MESSAGE_SLOT_SIZE));
    EXPECT_TRUE(first.guard_intact());
  }
  TextBuffer small(4);  // a text that does not fit the tag is not cut into another number
  Slot slot;
  const unsigned char word[2] = {0x00, 0x80};
  block_to_tag(slot.bytes, word, 2, make_item(block, TAG_MESSAGE, WORD, 0, 0, &small));
  // "-32768" needs six characters and the tag holds four; a cut would leave "-327", a different
  // but plausible number. The length is therefore 0, while the slot still gets its capacity.
  EXPECT_EQ(slot.message().length, 0);
  EXPECT_EQ(slot.message().capacity, 4);
  EXPECT_TRUE(small.guard_intact());
}

// Each room is one byte less than its code needs on word elements: 2 for WORD, BIT and BYTE_HI, 4
// for LONG, 8 for REAL64, 1 for SBYTE and the record's 6 for TIM0. The array itself is longer, so
// reading past the room would not crash but would show up as a changed slot.
TEST(BlockToTag, ElementsBeyondTheRoomGiveNoValue) {
  BlockStation block(WORDS);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    uint16_t code;
    std::size_t room;
  };
  for (const Case& c : {Case{WORD, 1}, Case{LONG, 3}, Case{REAL64, 7}, Case{BIT, 1},
                        Case{SBYTE, 0}, Case{BYTE_HI, 1}, Case{TIM0, 5}}) {
    SCOPED_TRACE(c.code);
    Slot slot;
    // The 6 serves as the record length for TIM0 and as the bit number for BIT.
    block_to_tag(slot.bytes, bytes, c.room, make_item(block, TAG_LONG, c.code, 6));
    EXPECT_TRUE(slot.untouched());
  }
}

TEST(BlockToTag, NothingForCodesOutsideTheTableOrItemsWithoutStation) {
  BlockStation block(WORDS);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Values on both sides of the code range, including the largest a uint16_t can hold, must be
  // refused before anything is written.
  for (uint16_t code : {0, 32, 0xFFFF}) {
    Slot slot;
    block_to_tag(slot.bytes, bytes, sizeof bytes, make_item(block, TAG_ANALOG, code));
    EXPECT_TRUE(slot.untouched());
  }
  BlockItem orphan = make_item(block, TAG_ANALOG, WORD);
  orphan.station = nullptr;
  Slot slot;
  // This call and the next share one slot, so the single check below covers both: an item without
  // a station, and a null data pointer that comes with a nonzero size.
  block_to_tag(slot.bytes, bytes, sizeof bytes, orphan);
  block_to_tag(slot.bytes, nullptr, sizeof bytes, make_item(block, TAG_ANALOG, WORD));
  EXPECT_TRUE(slot.untouched());
}

// The item is built once and then converted under three formats, which shows that the byte order
// is looked up at each conversion and not stored in the item.
TEST(BlockToTag, FormatComesFromTheHeaderTheStationHolds) {
  BlockStation block(WORDS);
  const BlockItem item = make_item(block, TAG_ANALOG, WORD);
  const unsigned char bytes[2] = {0x12, 0x34};
  Slot slot;
  block_to_tag(slot.bytes, bytes, 2, item);
  EXPECT_EQ(slot.number(TAG_ANALOG), 0x3412);
  block.set_format(WORDS_SWAPPED);
  block_to_tag(slot.bytes, bytes, 2, item);
  EXPECT_EQ(slot.number(TAG_ANALOG), 0x1234);
  // Without a data block: the geometry learnt from the peer.
  block.station.envelope.data = nullptr;
  // The last format set was the swapped one, so getting 0x3412 again shows that the station's own
  // swap field decides once the envelope has no data.
  block.station.swap = 0;
  block_to_tag(slot.bytes, bytes, 2, item);
  EXPECT_EQ(slot.number(TAG_ANALOG), 0x3412);
}

// TEXT: L = 5 on word elements without swap flag; the device packs the first character of
// each word into its high byte: words 0x4845 ("HE"), 0x4C4C ("LL"), 0x4F21 ("O!").
struct TextCase {
  const char* what;
  Format format;
  // The number of characters wanted. Without the swap flag whole elements have to be present, so 5
  // characters take 6 bytes on words and 8 on longs.
  uint16_t length;
  uint16_t capacity;
  std::vector<unsigned char> bytes;
  const char* text;        // the buffer's text
  uint16_t slot_length;    // the slot's length: L cut at the capacity
};

// On longs without swap each group of four is reversed: "LLEH" gives "HELL" and "!!!O" gives
// "O!!!", of which the fifth character is kept. With swap the bytes are already in reading order,
// so six bytes are enough even for long elements. A zero byte ends the text, yet the slot's length
// stays at the full 8.
const TextCase TEXT_CASES[] = {
    {"words", WORDS, 5, 80, {0x45, 0x48, 0x4C, 0x4C, 0x21, 0x4F}, "HELLO", 5},
    {"words swapped", WORDS_SWAPPED, 5, 80, {'H', 'E', 'L', 'L', 'O', '!'}, "HELLO", 5},
    {"bytes", BYTES, 5, 80, {'H', 'E', 'L', 'L', 'O', '!'}, "HELLO", 5},
    {"bit-addressed", {0}, 5, 80, {'H', 'E', 'L', 'L', 'O', '!'}, "HELLO", 5},
    {"longs", LONGS, 5, 80, {'L', 'L', 'E', 'H', '!', '!', '!', 'O'}, "HELLO", 5},
    {"longs swapped", {4, true}, 5, 80, {'H', 'E', 'L', 'L', 'O', '!'}, "HELLO", 5},
    {"stops at a zero byte", BYTES, 8, 80, {'H', 'I', 0, 'J', 'U', 'N', 'K', '!'}, "HI", 8},
    {"cut at the capacity", BYTES, 8, 4, {'H', 'E', 'L', 'L', 'O', '!', '!', '!'}, "HELL", 4},
    {"class 3 with swap copies bytes", {3, true}, 3, 80, {'A', 'B', 'C'}, "ABC", 3},
};

TEST(BlockToTag, TextIntoTheItemsBuffer) {
  for (const TextCase& c : TEXT_CASES) {
    SCOPED_TRACE(c.what);
    BlockStation block(c.format);
    TextBuffer buffer(c.capacity);
    // The extra byte is the place of the terminator: at capacity 4 the text "HELL" fills indexes 0
    // to 3 and its zero must land at index 4.
    std::memset(buffer.bytes, 'z', c.capacity + 1u);  // an old text, to see the zero fill
    Slot slot;
    block_to_tag(slot.bytes, c.bytes.data(), c.bytes.size(),
                 make_item(block, TAG_MESSAGE, TEXT, c.length, 0, &buffer));
    EXPECT_STREQ(buffer.bytes, c.text);
    EXPECT_EQ(slot.message().text, buffer.bytes);
    EXPECT_EQ(slot.message().capacity, c.capacity);
    EXPECT_EQ(slot.message().length, c.slot_length);
    // Only the row with the embedded zero enters this loop: "HI" has length 2 and the slot length
    // is 8, so indexes 2 to 7 must be zero, with nothing left of "JUNK!" or of the old fill.
    for (std::size_t i = std::strlen(c.text); i < c.slot_length; ++i) {
      EXPECT_EQ(buffer.bytes[i], '\0') << i;  // zero-filled up to L
    }
    EXPECT_TRUE(buffer.guard_intact());
    EXPECT_TRUE(slot.untouched_from(MESSAGE_SLOT_SIZE));
  }
}

// TEXT has no numeric reading, so the slot must stay as it was and not receive a 0 that would look
// like a value.
TEST(BlockToTag, TextOnOtherKindsProducesNothing) {
  BlockStation block(BYTES);
  const unsigned char bytes[5] = {'H', 'E', 'L', 'L', 'O'};
  for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
    Slot slot;
    block_to_tag(slot.bytes, bytes, 5, make_item(block, kind, TEXT, 5));
    EXPECT_TRUE(slot.untouched());
  }
}

// Takes the status helpers from ConversionTest, for the cases where the reported message matters
// as well as the slot.
class BlockToTagStatus : public ConversionTest {};

TEST_F(BlockToTagStatus, BitOnSizeClassesWithoutBitsReportsImxBound) {
  for (uint8_t size_class : {3, 5, 8, 15}) {
    BlockStation block({size_class});
    // Sixteen bytes cover even class 15, so the refusal must come from the size class and not from
    // a lack of room.
    const unsigned char bytes[16] = {0xFF};
    Slot slot;
    block_to_tag(slot.bytes, bytes, sizeof bytes, make_item(block, TAG_DIGITAL, BIT, 0));
    EXPECT_TRUE(slot.untouched());
    expect_status("IMX_BOUND", STATUS_FAILED);
  }
}

// A failed text conversion leaves the characters alone but still fills in the slot's pointer and
// length, so the tag goes on showing its old text.
TEST_F(BlockToTagStatus, TextFailuresKeepTheOldTextAndStillGiveTheBuffer) {
  const unsigned char bytes[8] = {'N', 'E', 'W', '!', '!', '!', '!', '!'};
  struct Case {
    const char* what;
    Format format;
    std::size_t room;
    bool fail_memory;
    const char* status;
  };
  // The two rows beyond the room expect no status: three characters on words need two whole
  // elements, 4 bytes, and only 3 are offered; on bytes they need 3 and get 2.
  const Case cases[] = {
      {"size class 3", {3}, 8, false, "IMX_BOUND"},
      {"size class 8", {8}, 8, false, "IMX_BOUND"},
      {"no memory", WORDS, 8, true, "NOMEMORY"},
      {"beyond the room", WORDS, 3, false, ""},
      {"bytes beyond the room", BYTES, 2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the message left by the previous row; otherwise the rows that expect an empty status
    // would see the older one.
    mvk_write_text(message_tag, "");
    BlockStation block(c.format);
    TextBuffer buffer(10);
    std::memcpy(buffer.bytes, "OLD", 4);
    Slot slot;
    // Armed only after the station and buffer are set up, so the failure hits the conversion, and
    // switched off right after the call so that later rows run normally.
    if (c.fail_memory) mem_fail_at(1);
    block_to_tag(slot.bytes, bytes, c.room, make_item(block, TAG_MESSAGE, TEXT, 3, 0, &buffer));
    mem_fail_at(0);
    EXPECT_STREQ(buffer.bytes, "OLD");
    EXPECT_EQ(slot.message().text, buffer.bytes);
    EXPECT_EQ(slot.message().length, 3);
    EXPECT_EQ(message(), c.status);
  }
}

// Unlike text, a time record on class 3 is still decoded, with its bytes taken in the order
// received; the status is reported in addition to the value.
TEST_F(BlockToTagStatus, TimeOnOddSizeClassesIsReportedButStillDecoded) {
  BlockStation block({3});
  const unsigned char bytes[6] = {0x04, 0x03, 0x15, 0x08, 0x07, 0x06};  // in the order received
  Slot slot;
  block_to_tag(slot.bytes, bytes, sizeof bytes, make_item(block, TAG_LONG, TIM0, 6));
  EXPECT_EQ(slot.number(TAG_LONG), 763805226);
  expect_status("IMX_BOUND", STATUS_FAILED);
}

// A word record has to be put into byte order first. When the memory for that is refused the slot
// stays untouched, which differs from a record too short for its layout, where 0 is written.
TEST_F(BlockToTagStatus, TimeWithoutMemoryGivesNoValue) {
  BlockStation block(WORDS);
  const unsigned char bytes[6] = {0x03, 0x04, 0x08, 0x15, 0x06, 0x07};
  Slot slot;
  mem_fail_at(1);
  block_to_tag(slot.bytes, bytes, sizeof bytes, make_item(block, TAG_LONG, TIM0, 6));
  EXPECT_TRUE(slot.untouched());
  expect_status("NOMEMORY", STATUS_FAILED);
}

// A length of 3 does not fill one 4-byte element, so there is nothing to decode even though four
// bytes are on hand. This counts as no value and reports no status.
TEST_F(BlockToTagStatus, TimeShorterThanOneElementGivesNoValue) {
  BlockStation block(LONGS);
  const unsigned char bytes[4] = {0x04, 0x03, 0x15, 0x08};
  Slot slot;
  block_to_tag(slot.bytes, bytes, sizeof bytes, make_item(block, TAG_LONG, TIM1, 3));
  EXPECT_TRUE(slot.untouched());
  expect_no_status();
}

TEST_F(BlockToTagStatus, DatesIntoMessageTagsAreFormattedAndCut) {
  BlockStation block(BYTES);
  const unsigned char record[6] = {0x04, 0x03, 0x15, 0x08, 0x07, 0x06};
  const unsigned char secs[4] = {0x01, 0xA6, 0xCE, 0x12};  // 315532801: 1980-01-01 00:00:01
  TextBuffer wide(80), narrow(10);
  Slot slot;
  block_to_tag(slot.bytes, record, 6, make_item(block, TAG_MESSAGE, TIM0, 6, 0, &wide));
  EXPECT_EQ(slot.text(), "15/03/2004 08:07:06");
  EXPECT_EQ(slot.message().capacity, 80);
  // Reuses the slot that pointed at the wide buffer, so pointer and capacity must both be
  // replaced. The full text has 19 characters and is cut to 10, which leaves the date; a number in
  // the same position would be dropped instead.
  block_to_tag(slot.bytes, secs, 4, make_item(block, TAG_MESSAGE, SECS1970, 0, 0, &narrow));
  EXPECT_EQ(slot.text(), "01/01/1980");
  EXPECT_EQ(slot.message().capacity, 10);
  EXPECT_TRUE(narrow.guard_intact());
  expect_no_status();
}

// Every code into every kind: the value is the grid's conversion of the code's intermediate
// value, over element sizes and byte orders, for elements of several bit patterns.

TEST(BlockToTag, EveryCodeIntoEveryKindIsTheGridOfItsIntermediateValue) {
  testing::set_test_time_formats();
  const unsigned char patterns[3][8] = {
      {0x04, 0x03, 0x15, 0x08, 0x07, 0x06, 0x00, 0x00},  // also a TIM0 record
      {0xFF, 0x7F, 0x00, 0x80, 0x12, 0x34, 0x56, 0x78},
      {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
  };
  for (uint16_t code = FIRST_CONVERSION; code <= LAST_CONVERSION; ++code) {
    if (code == TEXT) continue;  // message tags only, above
    for (uint8_t size_class : {0, 1, 2, 4}) {
      for (bool swap : {false, true}) {
        for (const auto& bytes : patterns) {
          SCOPED_TRACE(::testing::Message() << "code " << code << " class " << int{size_class}
                                            << " swap " << swap);
          BlockStation block({size_class, swap, true}, 0);
          // The kind in which the code's value exists before it is fitted to the tag. Decoding
          // into it and then applying convert_tag_value must equal decoding straight into the
          // target kind.
          const int from = testing::intermediate_kind(code);
          Slot intermediate;
          block_to_tag(intermediate.bytes, bytes, 8, make_item(block, from, code, 6, 3));
          for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
            Slot direct, via_grid;
            block_to_tag(direct.bytes, bytes, 8, make_item(block, kind, code, 6, 3));
            convert_tag_value(intermediate.bytes, from, via_grid.bytes, kind);
            // Compares the whole slot bytewise, so NaN results can match and a stray write behind
            // the value is noticed too.
            ASSERT_EQ(std::memcmp(direct.bytes, via_grid.bytes, sizeof direct.bytes), 0)
                << "kind " << kind;
          }
          // For these codes a message tag receives a formatted date, whereas the grid would print
          // the plain count of seconds.
          if (code == SECS1970 || is_time_record_code(code)) continue;  // dates, above
          TextBuffer text(80), grid_text(80);
          Slot direct, via_grid;
          block_to_tag(direct.bytes, bytes, 8, make_item(block, TAG_MESSAGE, code, 6, 3, &text));
          // The grid writes into the buffer the slot already names, so the slot needs one
          // beforehand; block_to_tag takes it from the item. The two buffers differ, hence the
          // comparison of texts and not of slots.
          message_slot_put(via_grid.bytes, {grid_text.bytes, 80, 0});
          convert_tag_value(intermediate.bytes, from, via_grid.bytes, TAG_MESSAGE);
          ASSERT_EQ(direct.text(), via_grid.text());
        }
      }
    }
  }
  reset_time_layouts();
}

// REAL32 against the standard library's widening, over a sweep of single bit patterns.
TEST(BlockToTag, Real32WidensExactlyAsTheStandardLibrary) {
  BlockStation block(LONGS);
  const BlockItem plain = make_item(block, TAG_REAL, REAL32);
  const BlockItem swapped = make_item(block, TAG_REAL, REAL32_WS);
  // The counter has 64 bits because a 32-bit one would wrap before it could exceed 0xFFFFFFFF and
  // the loop would not end. The odd step varies both halves of the pattern over about 65,000
  // values.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    const auto pattern = static_cast<uint32_t>(bits);
    unsigned char element[4];
    put_le32(element, pattern);
    Slot slot;
    block_to_tag(slot.bytes, element, 4, plain);
    const double expected = static_cast<double>(float_from_bits(pattern));
    // A NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(slot.number(TAG_REAL)));
    } else {
      ASSERT_EQ(slot.number(TAG_REAL), expected) << std::hex << pattern;
    }
    // Exchanges the halves to match the word order of REAL32_WS: 0x3DCCCCCD is stored as CC 3D CD
    // CC and must decode to the same number.
    put_le32(element, pattern << 16 | pattern >> 16);
    block_to_tag(slot.bytes, element, 4, swapped);
    if (!std::isnan(expected)) {
      ASSERT_EQ(slot.number(TAG_REAL), expected);
    }
  }
}

}  // namespace
}  // namespace sb
