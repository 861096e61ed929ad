// Value descriptors: the word that a single-item write carries in its block header to tell the
// peer what the value is. It follows from the item's conversion code alone, except for BIT
// (the bit number is part of it) and TIM0..TIM9 (the layout's byte length picks the width).
#pragma once

#include <cstdint>

namespace sb {

// The descriptor of an item with this conversion code and bit_or_length:
//   BIT                                   0x100 + bit number (16-bit arithmetic)
//   BYTE_LO, SBYTE, BCD2                  0x400
//   BYTE_HI                               0x408
//   WORD, FIX14                           0x600
//   LONG, REAL32, EMREAL, LONG_WS,
//   REAL32_WS, BCD8, SECS1970             0x800
//   REAL64                                0xB00
//   TEXT                                  0xC80
//   BCD4, BCD4_ALT                        0x780
//   DECADE, WORD14, SIGNED_FIELD          0
//   TIM0..TIM9, byte length h             h <= 2: 0x400, h <= 4: 0x600, h <= 8: 0x800, else 0xB00
// A code outside 1..31 gives 0 (the loader refuses such codes before it asks).
uint16_t item_descriptor(uint16_t conversion, uint16_t bit_or_length);

}  // namespace sb
