// EMREAL: the devices' 32-bit exponent/mantissa real.
//
// Bits 24-31 hold an 8-bit two's-complement exponent e, bits 0-23 a 24-bit two's-complement
// mantissa m read as the fraction m / 2^23, so the value is (m / 2^23) x 2^e with a normalised
// mantissa (magnitude at least 2^22). 0x80000000 (e = -128, m = 0) is the format's zero.
// Examples: 0x01400000 = 1.0, 0x00600000 = 0.75, 0x01C00000 = -1.0, 0x00800000 = -1.0.
//
// Both directions are total: no pattern and no double is rejected.
#pragma once

#include <cstdint>

namespace sb {

// The value of a pattern. 0 and 0x80000000 give +0.0; a mantissa of -2^23 gives -(2^e);
// otherwise bit 22 of the mantissa's magnitude is taken as the leading one (so a mantissa that
// is not normalised still decodes: 0x05000000 reads as 16.0). Exact: every result is a double.
double emreal_to_double(uint32_t pattern);

// The pattern of a double: the 22 fraction bits that follow the leading one, truncated; the
// exponent byte is the IEEE exponent less 1022, modulo 256 (so values beyond the format's range
// wrap, and infinities and NaNs give the pattern of their exponent field, +inf 0x01400000 and
// -inf 0x00800000, as the format has no code for them); +0 and -0 give 0x80000000.
uint32_t double_to_emreal(double value);

}  // namespace sb
