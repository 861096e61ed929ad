// Conversion codes: how one item's device element becomes a tag value and back.
//
// The code is stored in a BlockItem as a 16-bit number exactly as the configuration gives it;
// the loader refuses anything outside FIRST_CONVERSION..LAST_CONVERSION. The ten TIMn codes
// name the date and time record layouts 0..9.
#pragma once

#include <cstdint>

namespace sb {

enum ConversionCode : uint16_t {
  BIT = 1,            // one bit of the element
  BYTE_LO = 2,        // low byte of a word
  BYTE_HI = 3,        // high byte of a word
  WORD = 4,           // signed 16-bit word
  LONG = 5,           // signed 32-bit
  REAL64 = 6,         // IEEE double
  TEXT = 7,           // bit_or_length characters
  REAL32 = 8,         // IEEE single
  EMREAL = 9,         // exponent/mantissa real
  BCD4 = 10,          // four BCD digits in a word
  SBYTE = 11,         // signed byte
  DECADE = 12,        // power of ten in bits 14-15
  WORD14 = 13,        // bits 0-13 of a word
  SIGNED_FIELD = 14,  // word sign-extended from a given bit
  LONG_WS = 15,       // signed 32-bit, 16-bit halves exchanged
  REAL32_WS = 16,     // IEEE single, 16-bit halves exchanged
  FIX14 = 17,         // sign-magnitude fixed point
  BCD2 = 18,          // two BCD digits in a byte
  BCD4_ALT = 19,      // same element format as BCD4
  BCD8 = 20,          // eight BCD digits in 32 bits
  SECS1970 = 21,      // seconds since 1970
  TIM0 = 22,          // date and time record of layout 0
  TIM1 = 23,
  TIM2 = 24,
  TIM3 = 25,
  TIM4 = 26,
  TIM5 = 27,
  TIM6 = 28,
  TIM7 = 29,
  TIM8 = 30,
  TIM9 = 31,          // date and time record of layout 9
};

inline constexpr uint16_t FIRST_CONVERSION = BIT;
inline constexpr uint16_t LAST_CONVERSION = TIM9;

inline constexpr bool conversion_code_valid(uint16_t code) {
  return code >= FIRST_CONVERSION && code <= LAST_CONVERSION;
}

inline constexpr bool is_time_record_code(uint16_t code) { return code >= TIM0 && code <= TIM9; }

// Layout index 0..9 of a TIMn code; only meaningful when is_time_record_code(code).
inline constexpr int time_layout_of(uint16_t code) { return code - TIM0; }

}  // namespace sb
