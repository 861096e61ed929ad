/*
 * Pins the small number formats down to exact words, through tables of chosen patterns and through
 * sweeps that encode and decode again. The tables use EXPECT, so each wrong row is reported, while
 * the sweeps use ASSERT and stop at the first mismatch. Rows outside a format's normal range
 * matter as much as the ordinary ones, because the coders accept any input and its result is fixed
 * here.
 */
#include "convert/number_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sb {
namespace {

TEST(Bcd, DecodesEveryNibbleByItsWeight) {
  struct Case {
    uint32_t pattern;
    int digits;
    int32_t value;
  };
  const Case cases[] = {
      {0x1234, 4, 1234},         {0x99, 2, 99},          {0x12345678, 8, 12345678},
      {0x001A, 4, 20},           {0xFFFF, 4, 16665},     {0xFF, 2, 165},
      {0xFFFFFFFF, 8, 166666665}, {0x99999999, 8, 99999999}, {0xAB12, 2, 12},  // 2 nibbles only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bcd_decode(c.pattern, c.digits), c.value) << std::hex << c.pattern;
  }
}

TEST(Bcd, EncodesTheLowDigits) {
  EXPECT_EQ(bcd_encode(1234, 4), 0x1234u);
  EXPECT_EQ(bcd_encode(12345, 4), 0x2345u);
  EXPECT_EQ(bcd_encode(7, 2), 0x07u);
  EXPECT_EQ(bcd_encode(107, 2), 0x07u);
  EXPECT_EQ(bcd_encode(12345678, 8), 0x12345678u);
  EXPECT_EQ(bcd_encode(4294967295u, 8), 0x94967295u);
  EXPECT_EQ(bcd_encode(65535, 4), 0x5535u);  // -1 as a 16-bit value
}

TEST(Bcd, RoundTripsEveryValueOfItsWidth) {
  for (uint32_t v = 0; v < 10000; ++v) ASSERT_EQ(bcd_decode(bcd_encode(v, 4), 4), int32_t(v));
  for (uint32_t v = 0; v < 100; ++v) ASSERT_EQ(bcd_decode(bcd_encode(v, 2), 2), int32_t(v));
  // The step 9973 shares no factor with 10, so the low digits keep changing while only about ten
  // thousand values are tried.
  for (uint32_t v = 0; v < 100000000; v += 9973) {
    ASSERT_EQ(bcd_decode(bcd_encode(v, 8), 8), int32_t(v));
  }
}

TEST(Decade, BothWays) {
  EXPECT_EQ(decade_decode(0xC123), 1000);
  EXPECT_EQ(decade_decode(0x0000), 1);
  EXPECT_EQ(decade_decode(0x7FFF), 10);
  EXPECT_EQ(decade_decode(0x8000), 100);
  struct Case {
    int16_t x;
    uint16_t word;
  };
  const Case cases[] = {{0, 0x0000},    {-5, 0x0000},    {-32768, 0},    {1, 0x0000},
                        {9, 0x0000},    {10, 0x4000},    {99, 0x4000},   {100, 0x8000},
                        {999, 0x8000},  {1000, 0xC000},  {9999, 0xC000}, {10000, 0x0000},
                        {20000, 0x0000}, {32767, 0x0000}};
  for (const Case& c : cases) EXPECT_EQ(decade_encode(c.x), c.word) << c.x;
  // Only the powers themselves come back: 99 encodes as 0x4000 and would decode to 10.
  for (int16_t p : {1, 10, 100, 1000}) EXPECT_EQ(decade_decode(decade_encode(p)), p);
}

TEST(Word14, KeepsFourteenBits) {
  EXPECT_EQ(word14_decode(0xC123), 0x0123);
  EXPECT_EQ(word14_decode(0xFFFF), 16383);
}

// For 0x0800 with n 11 the high mask is 0xF800 and bit 11 is set, giving 0xF800, which is -2048.
// With n 14 or 15 no sign is taken, so 0x7FFF keeps its low 14 bits.
TEST(SignedField, ExtendsOrClearsFromTheSignBit) {
  struct Case {
    uint16_t word;
    unsigned n;
    int16_t value;
  };
  const Case cases[] = {
      {0x0800, 11, -2048}, {0x07FF, 11, 2047},   {0xF7FF, 11, 2047},  // high bits cleared
      {0x7FFF, 14, 0x3FFF}, {0xFFFF, 15, 0x7FFF}, {0x0001, 0, -1},
      {0x0002, 0, 0},       {0x2000, 13, -8192},  {0xFFFF, 16, -1},    // 16 and more: unchanged
      {0x1234, 255, 0x1234},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signed_field_decode(c.word, c.n), c.value) << std::hex << c.word << " n " << c.n;
  }
}

TEST(Fix14, GoldenWordsBothWays) {
  struct Case {
    uint16_t word;
    double value;
  };
  const Case cases[] = {{0x4000, 1.0},  {0x6000, 1.5},  {0x2000, 0.5},
                        {0xA000, -0.5}, {0xC000, -1.0}, {0x7FFF, 1.99993896484375},
                        {0xFFFF, -1.99993896484375}, {0x0001, 1.0 / 16384}};
  for (const Case& c : cases) {
    EXPECT_EQ(fix14_decode(c.word), c.value) << std::hex << c.word;
    EXPECT_EQ(fix14_encode(c.value), c.word) << c.value;
  }
  EXPECT_EQ(fix14_decode(0x0000), 0.0);
  // Zero stays out of the two-way table because two words decode to it and only 0x8000 is encoded.
  EXPECT_EQ(fix14_decode(0x8000), 0.0);
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(fix14_decode(0x8000)));
  EXPECT_EQ(fix14_encode(0.0), 0x8000);
}

// For 0.5 - 2^-54 the scaled fraction is 8192 - 2^-40, whose floor is 8191, or 0x1FFF.
TEST(Fix14, EncodingSaturatesAndTruncates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint16_t word;
  };
  const Case cases[] = {
      {2.0, 0x7FFF},  {2.5, 0x7FFF}, {1e300, 0x7FFF}, {inf, 0x7FFF},
      {-2.0, 0xFFFF}, {-inf, 0xFFFF}, {-0.0, 0x8000},
      {0.99999999999999989, 0x3FFF},  // |x| + 1 would round to 2.0 and carry into bit 14
      {0.5 - 0x1p-54, 0x1FFF},        // just below a step stays below it
      {1.0 / 32768, 0x0000},          // half a step truncates to 0
      {-1.0 / 32768, 0x8000},
      {std::numeric_limits<double>::quiet_NaN(), 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(fix14_encode(c.value), c.word) << c.value;
}

TEST(Fix14, EveryWordRoundTripsButPositiveZero) {
  // The counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and never end the
  // loop. It starts at 1 since 0x0000 would come back as 0x8000.
  for (uint32_t w = 1; w <= 0xFFFF; ++w) {
    ASSERT_EQ(fix14_encode(fix14_decode(static_cast<uint16_t>(w))), w) << std::hex << w;
  }
}

}  // namespace
}  // namespace sb
