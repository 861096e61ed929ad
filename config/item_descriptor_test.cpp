/*
 * Checks the descriptor mapping against a table of inputs and expected words, then the run of
 * descriptors that the elements of a BIT array get, and last the helpers that tell valid codes
 * from invalid ones and time record codes from the rest.
 */
#include "config/item_descriptor.h"

#include <gtest/gtest.h>

#include "config/conversion_code.h"

namespace sb {
namespace {

struct DescriptorCase {
  uint16_t conversion;
  uint16_t bit_or_length;
  uint16_t descriptor;
};

TEST(ItemDescriptor, FollowsTheConversionCode) {
  const DescriptorCase cases[] = {
      {BIT, 0, 0x100},        {BIT, 5, 0x105},        {BIT, 7, 0x107},
      {BIT, 0xFFFF, 0x00FF},  // 16-bit arithmetic: 0x100 + 0xFFFF wraps
      {BYTE_LO, 9, 0x400},    {SBYTE, 0, 0x400},      {BCD2, 0, 0x400},
      {BYTE_HI, 0, 0x408},    {WORD, 3, 0x600},       {FIX14, 0, 0x600},
      {LONG, 0, 0x800},       {REAL32, 0, 0x800},     {EMREAL, 0, 0x800},
      {LONG_WS, 0, 0x800},    {REAL32_WS, 0, 0x800},  {BCD8, 0, 0x800},
      {SECS1970, 0, 0x800},   {REAL64, 0, 0xB00},     {TEXT, 12, 0xC80},
      {BCD4, 0, 0x780},       {BCD4_ALT, 0, 0x780},   {DECADE, 0, 0},
      {WORD14, 0, 0},         {SIGNED_FIELD, 15, 0},
      // TIM0..TIM9: by the layout's byte length, at each boundary.
      {TIM0, 0, 0x400},       {TIM0, 2, 0x400},       {TIM3, 3, 0x600},
      {TIM3, 4, 0x600},       {TIM5, 5, 0x800},       {TIM9, 8, 0x800},
      {TIM9, 9, 0xB00},       {TIM1, 4112, 0xB00},
      // Not conversion codes.
      {0, 5, 0},              {32, 5, 0},             {0xFFFF, 0, 0},
  };
  for (const DescriptorCase& c : cases) {
    // An EXPECT does not end the test, so one run reports each row that fails; the message names
    // the row because the source line is the same for all.
    EXPECT_EQ(item_descriptor(c.conversion, c.bit_or_length), c.descriptor)
        << "conversion " << c.conversion << ", bit_or_length " << c.bit_or_length;
  }
}

TEST(ItemDescriptor, ConsecutiveBitElementsGetConsecutiveDescriptors) {
  // A BIT array loaded with bit number 5: the elements carry bits 5, 6, 7.
  for (uint16_t bit = 5; bit <= 7; ++bit) EXPECT_EQ(item_descriptor(BIT, bit), 0x100 + bit);
}

TEST(ConversionCode, RangeAndLayouts) {
  EXPECT_FALSE(conversion_code_valid(0));
  EXPECT_TRUE(conversion_code_valid(BIT));
  EXPECT_TRUE(conversion_code_valid(TIM9));
  EXPECT_FALSE(conversion_code_valid(32));
  // SECS1970 holds a time but has a fixed descriptor, so it must not be sized by a layout length.
  EXPECT_FALSE(is_time_record_code(SECS1970));
  EXPECT_TRUE(is_time_record_code(TIM0));
  // The layout number indexes the ten-entry TimeRecordLengths table, so it has to run from 0 to 9.
  EXPECT_EQ(time_layout_of(TIM0), 0);
  EXPECT_EQ(time_layout_of(TIM9), 9);
}

}  // namespace
}  // namespace sb
