/*
 * Checks the element readers, writers, bit selection and byte reversal against byte patterns
 * written out by hand. Readers and writers are checked separately on literal bytes, so a mistake
 * shared by both directions cannot cancel itself out. Two tables drive the larger tests: one row
 * per writer and byte order, and one row per choice of size class, bit numbering and origin. The
 * bit tests then pass what select_bit returns to read_bit and write_bit. Sentinel bytes around or
 * beside an element reveal a write that strays outside it.
 */
#include "convert/element_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace sb {
namespace {

// Differs from every byte the writer rows store, so a stray write cannot go unnoticed by leaving
// the same value behind.
constexpr unsigned char SENTINEL = 0x42;
// Eight different values, so each expected number shows which byte went to which place.
const unsigned char BYTES[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ElementReaders, ReadEachRuleInBothByteOrders) {
  // bytes 01 02 03 04 05 06 07 08
  EXPECT_EQ(read_low_byte(BYTES, false), 0x01);
  EXPECT_EQ(read_low_byte(BYTES, true), 0x02);
  EXPECT_EQ(read_high_byte(BYTES, false), 0x02);
  EXPECT_EQ(read_high_byte(BYTES, true), 0x01);
  EXPECT_EQ(read_word(BYTES, false), 0x0201);
  EXPECT_EQ(read_word(BYTES, true), 0x0102);
  EXPECT_EQ(read_long(BYTES, false), 0x04030201u);
  EXPECT_EQ(read_long(BYTES, true), 0x01020304u);
  // The plain little-endian value 0x04030201 with its 16-bit halves exchanged.
  EXPECT_EQ(read_long_word_swapped(BYTES, false), 0x02010403u);
  EXPECT_EQ(read_long_word_swapped(BYTES, true), 0x03040102u);
  // Compared as bit patterns, which pins all eight byte positions exactly instead of relying on
  // floating-point equality.
  EXPECT_EQ(double_to_bits(read_double(BYTES, false)), 0x0807060504030201ull);
  EXPECT_EQ(double_to_bits(read_double(BYTES, true)), 0x0102030405060708ull);
}

TEST(ElementReaders, TopBitsNeverSignExtend) {
  const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(read_word(ones, false), 0xFFFF);
  EXPECT_EQ(read_long(ones, true), 0xFFFFFFFFu);
  // As a plain little-endian long this is 0x00008000; exchanging the halves moves the 0x8000 to
  // the top. A signed step on the way could fill other bits with ones.
  const unsigned char top[4] = {0x00, 0x80, 0x00, 0x00};  // word 0x8000 little-endian
  EXPECT_EQ(read_long_word_swapped(top, false), 0x80000000u);
}

// Each writer stores its width at offset 2 of a sentinel-filled buffer and nothing else.
struct WriterCase {
  const char* name;
  // The rows use lambdas without captures, which convert to this plain function pointer, so each
  // row fixes its own value and the test supplies only the address and byte order.
  void (*write)(unsigned char*, bool);
  bool swap;
  int width;                              // bytes of the element (the pair for byte writers)
  // Rows list only the first `width` bytes; the rest are zero-initialised and never compared.
  std::array<unsigned char, 8> expected;  // the element's bytes; 0x42 for untouched ones
};

// Both word-swapped rows expect 01 02 03 04 from different values: 0x02010403 becomes 0x04030201
// and is stored little-endian, while 0x03040102 becomes 0x01020304 and is stored big-endian.
const WriterCase WRITER_CASES[] = {
    {"low byte", [](unsigned char* e, bool s) { write_low_byte(e, s, 0xAB); }, false, 2,
     {0xAB, 0x42}},
    {"low byte swapped", [](unsigned char* e, bool s) { write_low_byte(e, s, 0xAB); }, true, 2,
     {0x42, 0xAB}},
    {"high byte", [](unsigned char* e, bool s) { write_high_byte(e, s, 0xAB); }, false, 2,
     {0x42, 0xAB}},
    {"high byte swapped", [](unsigned char* e, bool s) { write_high_byte(e, s, 0xAB); }, true, 2,
     {0xAB, 0x42}},
    {"word", [](unsigned char* e, bool s) { write_word(e, s, 0x1234); }, false, 2, {0x34, 0x12}},
    {"word swapped", [](unsigned char* e, bool s) { write_word(e, s, 0x1234); }, true, 2,
     {0x12, 0x34}},
    {"long", [](unsigned char* e, bool s) { write_long(e, s, 0x04030201); }, false, 4,
     {0x01, 0x02, 0x03, 0x04}},
    {"long swapped", [](unsigned char* e, bool s) { write_long(e, s, 0x04030201); }, true, 4,
     {0x04, 0x03, 0x02, 0x01}},
    {"long word-swapped",
     [](unsigned char* e, bool s) { write_long_word_swapped(e, s, 0x02010403); }, false, 4,
     {0x01, 0x02, 0x03, 0x04}},
    {"long word-swapped, swapped",
     [](unsigned char* e, bool s) { write_long_word_swapped(e, s, 0x03040102); }, true, 4,
     {0x01, 0x02, 0x03, 0x04}},
    {"double", [](unsigned char* e, bool s) { write_double(e, s, 1.0); }, false, 8,
     {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},  // 1.0 = 0x3FF0000000000000
    {"double swapped", [](unsigned char* e, bool s) { write_double(e, s, 1.0); }, true, 8,
     {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
};

TEST(ElementWriters, WriteOnlyTheirElementInBothByteOrders) {
  for (const WriterCase& c : WRITER_CASES) {
    SCOPED_TRACE(c.name);
    // Room for two guard bytes, the widest element of eight bytes, and two more guard bytes.
    unsigned char buffer[12];
    std::memset(buffer, SENTINEL, sizeof buffer);
    c.write(buffer + 2, c.swap);
    EXPECT_EQ(buffer[0], SENTINEL);
    EXPECT_EQ(buffer[1], SENTINEL);
    // For the byte writers this covers both bytes of the pair, so the half that must stay as it
    // was is checked against 0x42 too.
    for (int i = 0; i < c.width; ++i) EXPECT_EQ(buffer[2 + i], c.expected[i]) << "byte " << i;
    for (int i = 2 + c.width; i < 12; ++i) EXPECT_EQ(buffer[i], SENTINEL) << "byte " << i;
  }
}

TEST(ElementWriters, WordSwappedIsItsOwnInverse) {
  for (uint32_t v : {0u, 1u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu, 0x0000FFFFu}) {
    for (bool swap : {false, true}) {
      unsigned char e[4];
      write_long_word_swapped(e, swap, v);
      EXPECT_EQ(read_long_word_swapped(e, swap), v);
      // The round trip alone would also pass if neither side exchanged the halves. The plain read
      // proves the exchange: 0x12345678 must read back as 0x56781234.
      EXPECT_EQ(read_long(e, swap), v << 16 | v >> 16);
    }
  }
}

// select_bit: the element width and mask for every size class, numbering and origin.
struct BitCase {
  uint8_t size_class;
  bool lsb_first;
  bool origin1;
  uint16_t address, start, bit;
  uint8_t width;
  uint32_t mask;
};

// Rows sit on both sides of each limit. For words counted from bit 0, 15 is the last bit and 16
// gives mask 0; with origin 1, 16 becomes n = 15 and selects 0x8000. In the long row with bit 0
// and origin 1, n is -1, so the mask is 0 but the width stays 4.
const BitCase BIT_CASES[] = {
    // bit-addressed: (address - start) modulo 8, origin not applied
    {0, true, false, 111, 100, 0, 1, 0x08},   // address = start + 11: bit 3 of the 2nd byte
    {0, false, false, 111, 100, 0, 1, 0x10},
    {0, true, true, 111, 100, 0, 1, 0x08},
    {0, true, false, 5, 10, 0, 1, 0x08},      // address below start: (5 - 10) mod 8 = 3
    {0, false, false, 100, 100, 65535, 1, 0x80},  // the bit number plays no part
    // bytes
    {1, true, false, 0, 0, 0, 1, 0x01},
    {1, false, false, 0, 0, 0, 1, 0x80},
    {1, true, false, 0, 0, 7, 1, 0x80},
    {1, true, false, 0, 0, 8, 1, 0},          // outside the byte
    {1, false, true, 0, 0, 1, 1, 0x80},
    {1, false, true, 0, 0, 0, 1, 0},          // bit 0 with origin 1
    {1, true, true, 0, 0, 8, 1, 0x80},
    {1, true, false, 0, 0, 65535, 1, 0},
    // words
    {2, false, true, 0, 0, 1, 2, 0x8000},
    {2, true, false, 0, 0, 15, 2, 0x8000},
    {2, false, false, 0, 0, 15, 2, 0x0001},
    {2, true, false, 0, 0, 16, 2, 0},
    {2, true, true, 0, 0, 16, 2, 0x8000},
    {2, false, false, 0, 0, 40000, 2, 0},
    // longs
    {4, false, false, 0, 0, 0, 4, 0x80000000u},
    {4, true, false, 0, 0, 31, 4, 0x80000000u},
    {4, true, true, 0, 0, 32, 4, 0x80000000u},
    {4, true, false, 0, 0, 32, 4, 0},
    {4, true, false, 0, 0, 65535, 4, 0},
    {4, false, true, 0, 0, 0, 4, 0},
    // size classes without bits
    {3, true, false, 0, 0, 0, 0, 0},
    {5, true, false, 0, 0, 0, 0, 0},
    {8, true, false, 0, 0, 0, 0, 0},
    {15, false, true, 0, 0, 1, 0, 0},
};

TEST(SelectBit, WidthAndMaskForEverySizeClass) {
  for (const BitCase& c : BIT_CASES) {
    // The size class is widened to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << "class " << int{c.size_class} << " lsb " << c.lsb_first
                                      << " origin1 " << c.origin1 << " bit " << c.bit);
    // The swap flag is fixed at false because select_bit does not look at it; byte order matters
    // only when the bit is read or written.
    const BitSelect s =
        select_bit({c.size_class, false, c.lsb_first, c.origin1}, c.address, c.start, c.bit);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.mask, c.mask);
  }
}

TEST(Bits, ReadAndWriteOneBitOfAWordInBothByteOrders) {
  const BitSelect bit3 = select_bit({2, false, true, false}, 0, 0, 3);
  const BitSelect bit0 = select_bit({2, false, true, false}, 0, 0, 0);
  unsigned char e[4] = {0, 0, SENTINEL, SENTINEL};
  write_bit(e, false, bit3, true);
  EXPECT_EQ(e[0], 0x08);  // word 0x0008: bytes 08 00
  EXPECT_EQ(e[1], 0x00);
  // Setting a second bit shows that the first survives: 0x08 | 0x01 = 0x09. The clear that follows
  // must then leave only 0x01.
  write_bit(e, false, bit0, true);
  EXPECT_EQ(e[0], 0x09);
  write_bit(e, false, bit3, false);
  EXPECT_EQ(e[0], 0x01);
  EXPECT_EQ(e[2], SENTINEL);
  EXPECT_EQ(e[3], SENTINEL);
  unsigned char s[4] = {0, 0, SENTINEL, SENTINEL};  // a word element in a larger block
  write_bit(s, true, bit3, true);
  EXPECT_EQ(s[0], 0x00);  // word 0x0008 most significant byte first: 00 08
  EXPECT_EQ(s[1], 0x08);
  EXPECT_EQ(read_bit(s, true, bit3), 1);
  // Read in the other order, bytes 00 08 form 0x0800, where bit 3 is clear.
  EXPECT_EQ(read_bit(s, false, bit3), 0);
}

TEST(Bits, BitOutsideTheElementReadsZeroAndWritesNothing) {
  // Bit 32 is one past the last bit of a long, so the selection has width 4 and mask 0.
  const BitSelect outside = select_bit({4, false, true, false}, 0, 0, 32);
  unsigned char e[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(read_bit(e, false, outside), 0);
  // Clearing is tried on an element of all ones, since setting a bit there would change nothing
  // even if the mask were wrong.
  write_bit(e, false, outside, false);
  EXPECT_EQ(read_long(e, false), 0xFFFFFFFFu);
}

TEST(Bits, LongElementBitsInEachOrder) {
  const unsigned char e[4] = {0x00, 0x00, 0x00, 0x80};  // 0x80000000 little-endian
  EXPECT_EQ(read_bit(e, false, select_bit({4, false, true, false}, 0, 0, 31)), 1);
  // With the top bit numbered 0, this selects the same mask, 0x80000000, as bit 31 in the line
  // above.
  EXPECT_EQ(read_bit(e, false, select_bit({4, false, false, false}, 0, 0, 0)), 1);
  EXPECT_EQ(read_bit(e, true, select_bit({4, false, true, false}, 0, 0, 7)), 1);  // 00 00 00 80 BE
}

// The calls build on each other: lengths 0 and 1 change nothing, length 2 gives 2 1 3 4 5, and
// length 5 turns that into 5 4 3 1 2. The sixth byte lies beyond every length used and must keep
// its value.
TEST(ReverseBytes, ReversesInPlace) {
  unsigned char b[6] = {1, 2, 3, 4, 5, SENTINEL};
  reverse_bytes(b, 0);
  reverse_bytes(b, 1);
  EXPECT_EQ(b[0], 1);
  reverse_bytes(b, 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 1);
  reverse_bytes(b, 5);
  const unsigned char expected[6] = {5, 4, 3, 1, 2, SENTINEL};
  EXPECT_EQ(0, std::memcmp(b, expected, 6));
}

}  // namespace
}  // namespace sb
