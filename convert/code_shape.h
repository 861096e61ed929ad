// The shape of a conversion code: how many bytes it reads or writes at the element and the tag
// kind of its intermediate value, and the C++ type that holds a value of that kind in a slot.
//
// Fixed-width codes read and write the same number of bytes whatever the block's size class,
// and their decoding and encoding need nothing but those bytes, the byte order and
// bit_or_length: all codes but BIT (its width is the size class's), TEXT and TIM0..TIM9 (the
// configured length) and SECS1970 (a message tag takes a date text). code_shape gives those
// four width 0. The per-item decoders and encoders and the conversion plan's run loops take
// their room checks from here, so both apply the same rule.
#pragma once

#include <cstdint>
#include <type_traits>

#include "config/conversion_code.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

struct CodeShape {
  uint8_t width;  // bytes at the element; 0: not a fixed-width code
  uint8_t kind;   // TagKind of the intermediate value (fixed-width codes only)
};

constexpr CodeShape code_shape(uint16_t code) {
  switch (code) {
    case SBYTE:
    case BCD2: return {1, TAG_ANALOG};
    case BYTE_LO:
    case BYTE_HI:
    case WORD:
    case BCD4:
    case BCD4_ALT:
    case DECADE:
    case WORD14:
    case SIGNED_FIELD: return {2, TAG_ANALOG};
    case FIX14: return {2, TAG_REAL};
    case LONG:
    case LONG_WS:
    case BCD8: return {4, TAG_LONG};
    case REAL32:
    case REAL32_WS:
    case EMREAL: return {4, TAG_REAL};
    case REAL64: return {8, TAG_REAL};
    default: return {0, 0};  // BIT, TEXT, SECS1970, TIM0..TIM9, codes outside 1..31
  }
}

// X(code) for each fixed-width code, for the dispatch switches that give every such code a
// case of its own.
#define SB_FOR_EACH_FIXED_CODE(X)                                                             \
  X(BYTE_LO) X(BYTE_HI) X(WORD) X(LONG) X(REAL64) X(REAL32) X(EMREAL) X(BCD4) X(SBYTE) X(DECADE) \
  X(WORD14) X(SIGNED_FIELD) X(LONG_WS) X(REAL32_WS) X(FIX14) X(BCD2) X(BCD4_ALT) X(BCD8)

namespace code_shape_check {
#define SB_COUNT_FIXED(code) +(code_shape(code).width != 0 ? 1 : 0)
inline constexpr int listed_fixed = 0 SB_FOR_EACH_FIXED_CODE(SB_COUNT_FIXED);
#undef SB_COUNT_FIXED
constexpr int count_fixed() {
  int n = 0;
  for (uint16_t code = 0; code <= 31; ++code) n += code_shape(code).width != 0 ? 1 : 0;
  return n;
}
static_assert(listed_fixed == count_fixed() && listed_fixed == 18,
              "SB_FOR_EACH_FIXED_CODE lists exactly the fixed-width codes");
}  // namespace code_shape_check

// The value of a numeric tag kind as its slot holds it: 16 bits for digital and analog.
template <int KIND>
using SlotValue = std::conditional_t<KIND == TAG_REAL, double,
                                     std::conditional_t<KIND == TAG_LONG, int32_t, int16_t>>;

}  // namespace sb
