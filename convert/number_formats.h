// The devices' small number formats: BCD, the decade code, the 14-bit word, the sign field and
// the FIX14 fixed-point real. Each has a decoder that accepts every bit pattern and an encoder
// that accepts every value (out-of-range values are cut to their low digits, reduced or
// saturated as each says); no function here fails or reads anything but its arguments.
#pragma once

#include <cstdint>
#include <limits>

namespace sb {

// SECS1970 counts seconds from 1970-01-01; the tags count from 1980-01-01, this much later.
inline constexpr uint32_t SECONDS_1970_TO_1980 = 315532800;

// BCD: the sum over the `digits` lowest nibbles of nibble i x 10^i. Nibbles 10..15 are not
// rejected and weigh as 10..15 times their power of ten (0x001A reads as 20, 0xFFFF as 16665).
// digits: 2, 4 or 8.
inline int32_t bcd_decode(uint32_t pattern, int digits) {
  // 15 x 11111111 is the largest sum, well inside 32 bits.
  int32_t value = 0;
  int32_t weight = 1;
  for (int i = 0; i < digits; ++i) {
    value += static_cast<int32_t>(pattern >> (4 * i) & 0xF) * weight;
    weight *= 10;
  }
  return value;
}

// BCD of the `digits` lowest decimal digits of `value` (digit i into nibble i). Callers pass
// negative tag values as the unsigned number of their element width, so -1 as a 16-bit value
// is 65535 and encodes as 5535 with four digits.
inline uint32_t bcd_encode(uint32_t value, int digits) {
  uint32_t pattern = 0;
  for (int i = 0; i < digits; ++i) {
    pattern |= (value % 10) << (4 * i);
    value /= 10;
  }
  return pattern;
}

// DECADE: 10 to the power of bits 14-15 (1, 10, 100 or 1000); bits 0-13 are ignored.
inline int16_t decade_decode(uint16_t word) {
  constexpr int16_t powers[4] = {1, 10, 100, 1000};
  return powers[word >> 14 & 3];
}
// The code word of x: 0 for x at most 0, else floor(log10(x)) modulo 4 in bits 14-15
// (1..9 0x0000, 10..99 0x4000, 100..999 0x8000, 1000..9999 0xC000, 10000 and more 0x0000).
inline uint16_t decade_encode(int16_t x) {
  // Comparisons, not log10: exact at every power of ten; 10000 and more is the fourth decade,
  // which the two bits hold as 0. Written as a sum so that a run of them vectorises.
  const unsigned decades = unsigned{x >= 10} + unsigned{x >= 100} + unsigned{x >= 1000} +
                           unsigned{x >= 10000};
  return static_cast<uint16_t>((decades % 4) << 14);
}

// WORD14: bits 0-13 of the word.
inline int16_t word14_decode(uint16_t word) { return static_cast<int16_t>(word & 0x3FFF); }

// SIGNED_FIELD: n = sign bit. n below 14: bits n..15 become copies of bit n (set) or are
// cleared; n of 14 or 15: the low n bits; n of 16 or more: the word unchanged.
inline int16_t signed_field_decode(uint16_t word, unsigned n) {
  if (n >= 16) return static_cast<int16_t>(word);
  const auto high = static_cast<uint16_t>(0xFFFFu << n);  // bits n..15
  const bool sign = n < 14 && (word >> n & 1) != 0;
  return static_cast<int16_t>(sign ? word | high : word & ~high);
}

// FIX14: bit 15 the sign, bit 14 the integer part, bits 0-13 the fraction in 1/16384ths;
// -1.99993896484375 .. +1.99993896484375, and 0x0000 and 0x8000 both read as +0.0.
inline double fix14_decode(uint16_t word) {
  const double magnitude = (word >> 14 & 1) + (word & 0x3FFF) / 16384.0;
  // 0.0 - 0.0 is +0.0: 0x8000 reads as plain zero, not as -0.0.
  return (word & 0x8000) ? 0.0 - magnitude : magnitude;
}
// Values of 2.0 and more give 0x7FFF, -2.0 and less 0xFFFF (infinities too); otherwise the
// sign (set for values at most 0, zero included), bit 14 for |x| of 1 or more and the 14
// leading fraction bits truncated. The fraction is taken exactly (|x| and |x| - 1 are exact),
// so a value just below a step never rounds up into it. NaN gives 0x0000.
uint16_t fix14_encode(double x);

// REAL32: the double rounded to the nearest IEEE single (ties to even). Values beyond the
// single's range round to the largest single or, from half a unit above it on, to infinity;
// NaN stays NaN. (A plain conversion of an out-of-range double is undefined in C++.)
inline float real32_from_double(double x) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest single and the next power of two: from here on the nearest
  // rounding (ties to even: the largest single's last bit is odd) is infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (x > largest || x < -largest) {
    if (x >= overflow) return std::numeric_limits<float>::infinity();
    if (x <= -overflow) return -std::numeric_limits<float>::infinity();
    return x > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(x);  // in range (or NaN): rounded to nearest
}

}  // namespace sb
