// The devices' small number formats: BCD, the decade code, the 14-bit word, the sign field and
// the FIX14 fixed-point real. Each has a decoder that accepts every bit pattern and an encoder
// that accepts every value (out-of-range values are cut to their low digits, reduced or
// saturated as each says); no function here fails or reads anything but its arguments.
#pragma once

#include <cstdint>

namespace sb {

// BCD: the sum over the `digits` lowest nibbles of nibble i x 10^i. Nibbles 10..15 are not
// rejected and weigh as 10..15 times their power of ten (0x001A reads as 20, 0xFFFF as 16665).
// digits: 2, 4 or 8.
int32_t bcd_decode(uint32_t pattern, int digits);

// BCD of the `digits` lowest decimal digits of `value` (digit i into nibble i). Callers pass
// negative tag values as the unsigned number of their element width, so -1 as a 16-bit value
// is 65535 and encodes as 5535 with four digits.
uint32_t bcd_encode(uint32_t value, int digits);

// DECADE: 10 to the power of bits 14-15 (1, 10, 100 or 1000); bits 0-13 are ignored.
int16_t decade_decode(uint16_t word);
// The code word of x: 0 for x at most 0, else floor(log10(x)) modulo 4 in bits 14-15
// (1..9 0x0000, 10..99 0x4000, 100..999 0x8000, 1000..9999 0xC000, 10000 and more 0x0000).
uint16_t decade_encode(int16_t x);

// WORD14: bits 0-13 of the word.
inline int16_t word14_decode(uint16_t word) { return static_cast<int16_t>(word & 0x3FFF); }

// SIGNED_FIELD: n = sign bit. n below 14: bits n..15 become copies of bit n (set) or are
// cleared; n of 14 or 15: the low n bits; n of 16 or more: the word unchanged.
int16_t signed_field_decode(uint16_t word, unsigned n);

// FIX14: bit 15 the sign, bit 14 the integer part, bits 0-13 the fraction in 1/16384ths;
// -1.99993896484375 .. +1.99993896484375, and 0x0000 and 0x8000 both read as +0.0.
double fix14_decode(uint16_t word);
// Values of 2.0 and more give 0x7FFF, -2.0 and less 0xFFFF (infinities too); otherwise the
// sign (set for values at most 0, zero included), bit 14 for |x| of 1 or more and the 14
// leading fraction bits truncated. The fraction is taken exactly (|x| and |x| - 1 are exact),
// so a value just below a step never rounds up into it. NaN gives 0x0000.
uint16_t fix14_encode(double x);

// REAL32: the double rounded to the nearest IEEE single (ties to even). Values beyond the
// single's range round to the largest single or, from half a unit above it on, to infinity;
// NaN stays NaN. (A plain conversion of an out-of-range double is undefined in C++.)
float real32_from_double(double x);

}  // namespace sb
