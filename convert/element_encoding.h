// The encoding of one element by code, inline: the cases of tag_to_block's dispatch.
//
// encode_element<CODE> takes the tag value in the code's intermediate kind (straight from the
// slot when the item's kind is that kind, else through convert_tag_value) and writes the
// element in the block's byte order. With the code known when it is compiled, each instance is
// a few instructions; only a change of kind, TEXT, SECS1970, TIM0..TIM9 and the failures leave
// the line.
//
// encode_value<CODE> is the rule of one fixed-width code (code_shape.h) on its own, shared
// with the conversion plan's run loops.
//
// REQUIRES: item.station is set and item.kind is a tag kind; `room` bytes may be written at
// `e`; CODE is a ConversionCode (TIM0 stands for all ten TIM codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_format.h"
#include "convert/code_shape.h"
#include "convert/element_access.h"
#include "convert/emreal.h"
#include "convert/number_formats.h"
#include "convert/tag_value_grid.h"
#include "platform/bytes/endian.h"

namespace sb::encoding {

// SECS1970 and TIM0..TIM9: seconds since 1980 of the tag (a message tag's text is parsed);
// TEXT and TIM0..TIM9 write their bytes (tag_to_block.cpp).
uint32_t seconds_of(const void* value, const BlockItem& item);
void encode_text(unsigned char* e, std::size_t room, const void* value, const BlockItem& item,
                 uint16_t flags);
void encode_time_record(unsigned char* e, std::size_t room, const void* value,
                        const BlockItem& item, uint16_t flags);

// The tag value in the intermediate kind KIND: straight from the slot when the item is of that
// kind, else through the grid.
template <int KIND>
inline SlotValue<KIND> intermediate_of(const void* value, const BlockItem& item) {
  if constexpr (KIND == TAG_REAL) {
    return value_as_real(value, item.kind);
  } else if constexpr (KIND == TAG_LONG) {
    return value_as_long(value, item.kind);
  } else {
    return value_as_short(value, item.kind, KIND);
  }
}
inline uint32_t long_of(const void* value, const BlockItem& item) {
  return static_cast<uint32_t>(intermediate_of<TAG_LONG>(value, item));
}

//  code           element written              from the intermediate value
//
// Writes a fixed-width code's element (code_shape: width bytes at `e`) from the value `x` of
// the code's intermediate kind.
template <uint16_t CODE>
inline void encode_value(unsigned char* e, bool swap, SlotValue<code_shape(CODE).kind> x) {
  if constexpr (CODE == BYTE_LO) {  // low byte of the word; the other byte stays
    write_low_byte(e, swap, static_cast<uint8_t>(x));
  } else if constexpr (CODE == BYTE_HI) {  // high byte of the word; the other byte stays
    write_high_byte(e, swap, static_cast<uint8_t>(x));
  } else if constexpr (CODE == SBYTE) {  // byte 0, no byte order
    e[0] = static_cast<uint8_t>(x);
  } else if constexpr (CODE == WORD || CODE == WORD14 || CODE == SIGNED_FIELD) {
    // The whole 16-bit value: no mask to 14 bits, no narrowing of the sign field.
    write_word(e, swap, static_cast<uint16_t>(x));
  } else if constexpr (CODE == LONG) {
    write_long(e, swap, static_cast<uint32_t>(x));
  } else if constexpr (CODE == LONG_WS) {
    write_long_word_swapped(e, swap, static_cast<uint32_t>(x));
  } else if constexpr (CODE == REAL64) {
    write_double(e, swap, x);
  } else if constexpr (CODE == REAL32) {  // rounded to the nearest single
    write_long(e, swap, float_to_bits(real32_from_double(x)));
  } else if constexpr (CODE == REAL32_WS) {
    write_long_word_swapped(e, swap, float_to_bits(real32_from_double(x)));
  } else if constexpr (CODE == EMREAL) {
    write_long(e, swap, double_to_emreal(x));
  } else if constexpr (CODE == BCD4 || CODE == BCD4_ALT) {
    // The four low digits; a negative value as its unsigned 16 bits.
    write_word(e, swap, static_cast<uint16_t>(bcd_encode(static_cast<uint16_t>(x), 4)));
  } else if constexpr (CODE == BCD2) {  // byte 0, no byte order; the two low digits
    e[0] = static_cast<uint8_t>(bcd_encode(static_cast<uint16_t>(x), 2));
  } else if constexpr (CODE == BCD8) {  // the eight low digits of the unsigned 32 bits
    write_long(e, swap, bcd_encode(static_cast<uint32_t>(x), 8));
  } else if constexpr (CODE == DECADE) {
    write_word(e, swap, decade_encode(x));
  } else {
    static_assert(CODE == FIX14, "a fixed-width ConversionCode");
    write_word(e, swap, fix14_encode(x));
  }
}

// REAL32 and REAL32_WS of a value that lies within the single's range, or is NaN: there
// real32_from_double is the plain conversion, so a run whose values were all tested once (see
// single_range_holds) converts without a test per value.
template <uint16_t CODE>
inline void encode_single_in_range(unsigned char* e, bool swap, double x) {
  static_assert(CODE == REAL32 || CODE == REAL32_WS, "a single's code");
  const uint32_t bits = float_to_bits(static_cast<float>(x));
  if constexpr (CODE == REAL32) {
    write_long(e, swap, bits);
  } else {
    write_long_word_swapped(e, swap, bits);
  }
}
// Whether real32_from_double is the plain conversion for x: within the single's range, or NaN.
inline bool single_range_holds(double x) {
  constexpr double largest = std::numeric_limits<float>::max();
  return !(x > largest) && !(x < -largest);
}

// BIT: one bit; the rest of the element stays.
inline void encode_bit(unsigned char* e, std::size_t room, const void* value,
                       const BlockItem& item, uint16_t flags) {
  const ElementFormat format = element_format_of(flags);
  const BitSelect bit = select_bit(format, item.address, item.station->start, item.bit_or_length);
  // A size class without bits writes nothing, silently.
  if (bit.width != 0 && bit.width <= room) {
    write_bit(e, format.swap, bit, intermediate_of<TAG_DIGITAL>(value, item) != 0);
  }
}

template <uint16_t CODE>
inline void encode_element(unsigned char* e, std::size_t room, const void* v,
                           const BlockItem& item, uint16_t flags) {
  if constexpr (CODE == BIT) {
    encode_bit(e, room, v, item, flags);
  } else if constexpr (CODE == TEXT) {
    encode_text(e, room, v, item, flags);
  } else if constexpr (CODE == SECS1970) {
    // Moved to 1970 with no lower limit, wrapping at 2^32.
    if (room >= 4) write_long(e, swap_of(flags), seconds_of(v, item) + SECONDS_1970_TO_1980);
  } else if constexpr (CODE == TIM0) {
    encode_time_record(e, room, v, item, flags);
  } else {
    constexpr CodeShape shape = code_shape(CODE);
    if (room >= shape.width) {
      encode_value<CODE>(e, swap_of(flags), intermediate_of<shape.kind>(v, item));
    }
  }
}

}  // namespace sb::encoding
