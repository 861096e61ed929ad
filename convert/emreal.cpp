#include "convert/emreal.h"

#include <cmath>

#include "platform/bytes/endian.h"

namespace sb {
namespace {

constexpr uint32_t EMREAL_ZERO = 0x80000000u;
constexpr uint32_t MANTISSA_MASK = 0x00FFFFFFu;
constexpr uint32_t LEADING_ONE = uint32_t{1} << 22;  // bit 22: the normalised leading one
constexpr uint32_t MINUS_ONE = uint32_t{1} << 23;    // mantissa -2^23, the fraction -1.0

}  // namespace

double emreal_to_double(uint32_t pattern) {
  if (pattern == 0 || pattern == EMREAL_ZERO) return 0.0;
  // 1. Two's-complement fields, widened without any signed shift.
  const int exponent = static_cast<int>(pattern >> 24) - ((pattern & 0x80000000u) ? 256 : 0);
  const uint32_t raw = pattern & MANTISSA_MASK;
  const bool negative = (raw & MINUS_ONE) != 0;
  const uint32_t magnitude = negative ? (MINUS_ONE << 1) - raw : raw;  // 0 .. 2^23
  // 2. -2^23 is the one magnitude that bit 22 cannot lead: exactly -1.0 x 2^e.
  if (magnitude == MINUS_ONE) return -std::ldexp(1.0, exponent);
  // 3. (1 + fraction / 2^22) x 2^(e-1), with bits 0-21 as the fraction.
  const double value = std::ldexp(double(LEADING_ONE | (magnitude & (LEADING_ONE - 1))),
                                  exponent - 1 - 22);
  return negative ? -value : value;
}

uint32_t double_to_emreal(double value) {
  const uint64_t bits = double_to_bits(value);
  if ((bits << 1) == 0) return EMREAL_ZERO;  // +0 and -0
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<uint32_t>(bits >> 52 & 0x7FF);
  uint32_t exponent_byte = (biased + 2) & 0xFF;  // E - 1022 modulo 256
  const auto magnitude = static_cast<uint32_t>(LEADING_ONE | (bits & 0xFFFFFFFFFFFFFull) >> 30);
  uint32_t mantissa = magnitude;
  if (negative) {
    if (magnitude == LEADING_ONE) {
      // -2^k: the mantissa -1.0 with the exponent one lower keeps the value exact.
      mantissa = MINUS_ONE;
      exponent_byte = (exponent_byte - 1) & 0xFF;
    } else {
      mantissa = (0u - magnitude) & MANTISSA_MASK;
    }
  }
  return exponent_byte << 24 | mantissa;
}

}  // namespace sb
