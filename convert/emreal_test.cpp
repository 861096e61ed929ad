#include "convert/emreal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/bytes/endian.h"

namespace sb {
namespace {

struct EmrealCase {
  uint32_t pattern;
  double value;
};

// Patterns that encode their value exactly: each one decodes to it and is its encoding.
const EmrealCase CANONICAL[] = {
    {0x80000000, 0.0},
    {0x01400000, 1.0},    // e 1, m 0x400000 = 0.5
    {0x00600000, 0.75},   // e 0, m 0x600000 = 0.75
    {0x00800000, -1.0},   // e 0, m -2^23 = -1.0
    {0x00A00000, -0.75},  // e 0, m -0x600000
    {0x02500000, 2.5},    // e 2, m 0x500000 = 0.625
    {0xFF400000, 0.25},   // e -1
    {0x7F400000, 0x1p126},
    {0x80400000, 0x1p-129},
    {0x0A7FFFFF, 1023.9998779296875},  // e 10, m 2^23 - 1
    {0x0A800001, -1023.9998779296875},
};

TEST(Emreal, CanonicalPatternsBothWays) {
  for (const EmrealCase& c : CANONICAL) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.pattern);
    EXPECT_EQ(emreal_to_double(c.pattern), c.value);
    EXPECT_EQ(double_to_emreal(c.value), c.pattern);
  }
}

TEST(Emreal, OtherPatternsDecodeByTheLeadingOneRule) {
  EXPECT_EQ(emreal_to_double(0x00000000), 0.0);
  EXPECT_FALSE(std::signbit(emreal_to_double(0x80000000)));
  EXPECT_EQ(emreal_to_double(0x01C00000), -1.0);  // m -2^22: -0.5 x 2^1
  EXPECT_EQ(emreal_to_double(0x05000000), 16.0);  // m 0, not normalised: leading one assumed
  EXPECT_EQ(emreal_to_double(0x01200000), 1.5);   // m 0x200000 lacks bit 22: 1.5 x 2^0
  EXPECT_EQ(emreal_to_double(0x80800000), -0x1p-128);
  EXPECT_EQ(emreal_to_double(0x7F800000), -0x1p127);
}

TEST(Emreal, EncodingTruncatesAndWraps) {
  EXPECT_EQ(double_to_emreal(-0.0), 0x80000000u);
  EXPECT_EQ(double_to_emreal(0.1), 0xFD666666u);  // 0.1 = 0x3FB999999999999A: fraction cut
  EXPECT_EQ(double_to_emreal(-2.0), 0x01800000u);
  EXPECT_EQ(double_to_emreal(0x1p127), 0x80400000u);  // exponent 128 wraps to -128
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(double_to_emreal(inf), 0x01400000u);
  EXPECT_EQ(double_to_emreal(-inf), 0x00800000u);
  EXPECT_EQ(double_to_emreal(std::numeric_limits<double>::quiet_NaN()), 0x01600000u);
}

// Every exponent with a sweep of normalised mantissas of both signs: the value is
// (m / 2^23) x 2^e, and encoding it gives the pattern back (m = -2^22 has the other form
// -2^23 with the exponent one lower, so it is left out).
TEST(Emreal, SweepOfNormalisedPatternsRoundTrips) {
  for (uint32_t e = 0; e < 256; ++e) {
    for (int32_t m = 1 << 22; m < (1 << 23); m += 4099) {
      for (int32_t sm : {m, -m, -(1 << 23), (1 << 23) - 1}) {
        if (sm == -(1 << 22)) continue;
        const uint32_t pattern = e << 24 | (static_cast<uint32_t>(sm) & 0xFFFFFF);
        const int exponent = e < 128 ? int(e) : int(e) - 256;
        const double value = std::ldexp(double(sm), exponent - 23);
        ASSERT_EQ(emreal_to_double(pattern), value) << std::hex << pattern;
        ASSERT_EQ(double_to_emreal(value), pattern) << std::hex << pattern;
      }
    }
  }
}

// Doubles with more than 23 significant bits lose the rest toward zero, whatever their sign.
TEST(Emreal, SweepOfDoublesKeepsTwentyThreeBits) {
  for (double x = 1e-30; x < 1e30; x *= 1.37) {
    for (double v : {x, -x}) {
      int exponent;
      const double fraction = std::frexp(v, &exponent);  // 0.5 <= |fraction| < 1
      const double kept = std::ldexp(std::trunc(std::ldexp(fraction, 23)), exponent - 23);
      ASSERT_EQ(emreal_to_double(double_to_emreal(v)), kept) << v;
    }
  }
}

}  // namespace
}  // namespace sb
