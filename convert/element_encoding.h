// The encoding of one element by code, inline: the cases of tag_to_block's dispatch.
//
// encode_element<CODE> takes the tag value in the code's intermediate kind (straight from the
// slot when the item's kind is that kind, else through convert_tag_value) and writes the
// element in the block's byte order. With the code known when it is compiled, each instance is
// a few instructions; only a change of kind, TEXT, SECS1970, TIM0..TIM9 and the failures leave
// the line.
//
// REQUIRES: item.station is set and item.kind is a tag kind; `room` bytes may be written at
// `e`; CODE is a ConversionCode (TIM0 stands for all ten TIM codes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_format.h"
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

inline int16_t digital_of(const void* value, const BlockItem& item) {
  return value_as_short(value, item.kind, TAG_DIGITAL);
}
inline uint16_t analog_of(const void* value, const BlockItem& item) {
  return static_cast<uint16_t>(value_as_short(value, item.kind, TAG_ANALOG));
}
inline uint32_t long_of(const void* value, const BlockItem& item) {
  return static_cast<uint32_t>(value_as_long(value, item.kind));
}
inline double real_of(const void* value, const BlockItem& item) {
  return value_as_real(value, item.kind);
}

inline void encode_bit(unsigned char* e, std::size_t room, const void* value,
                       const BlockItem& item, uint16_t flags) {
  const ElementFormat format = element_format_of(flags);
  const BitSelect bit = select_bit(format, item.address, item.station->start, item.bit_or_length);
  // A size class without bits writes nothing, silently.
  if (bit.width != 0 && bit.width <= room) {
    write_bit(e, format.swap, bit, digital_of(value, item) != 0);
  }
}

//  code           element written              from the intermediate value
template <uint16_t CODE>
inline void encode_element(unsigned char* e, std::size_t room, const void* v,
                           const BlockItem& item, uint16_t flags) {
  const bool swap = swap_of(flags);
  if constexpr (CODE == BIT) {  // one bit; the rest of the element stays
    encode_bit(e, room, v, item, flags);
  } else if constexpr (CODE == BYTE_LO) {  // low byte of the word; the other byte stays
    if (room >= 2) write_low_byte(e, swap, static_cast<uint8_t>(analog_of(v, item)));
  } else if constexpr (CODE == BYTE_HI) {  // high byte of the word; the other byte stays
    if (room >= 2) write_high_byte(e, swap, static_cast<uint8_t>(analog_of(v, item)));
  } else if constexpr (CODE == SBYTE) {  // byte 0, no byte order
    if (room >= 1) e[0] = static_cast<uint8_t>(analog_of(v, item));
  } else if constexpr (CODE == WORD || CODE == WORD14 || CODE == SIGNED_FIELD) {
    // The whole 16-bit value: no mask to 14 bits, no narrowing of the sign field.
    if (room >= 2) write_word(e, swap, analog_of(v, item));
  } else if constexpr (CODE == LONG) {
    if (room >= 4) write_long(e, swap, long_of(v, item));
  } else if constexpr (CODE == LONG_WS) {
    if (room >= 4) write_long_word_swapped(e, swap, long_of(v, item));
  } else if constexpr (CODE == REAL64) {
    if (room >= 8) write_double(e, swap, real_of(v, item));
  } else if constexpr (CODE == REAL32) {  // rounded to the nearest single
    if (room >= 4) write_long(e, swap, float_to_bits(real32_from_double(real_of(v, item))));
  } else if constexpr (CODE == REAL32_WS) {
    if (room >= 4) {
      write_long_word_swapped(e, swap, float_to_bits(real32_from_double(real_of(v, item))));
    }
  } else if constexpr (CODE == EMREAL) {
    if (room >= 4) write_long(e, swap, double_to_emreal(real_of(v, item)));
  } else if constexpr (CODE == BCD4 || CODE == BCD4_ALT) {
    // The four low digits; a negative value as its unsigned 16 bits.
    if (room >= 2) write_word(e, swap, static_cast<uint16_t>(bcd_encode(analog_of(v, item), 4)));
  } else if constexpr (CODE == BCD2) {  // byte 0, no byte order; the two low digits
    if (room >= 1) e[0] = static_cast<uint8_t>(bcd_encode(analog_of(v, item), 2));
  } else if constexpr (CODE == BCD8) {  // the eight low digits of the unsigned 32 bits
    if (room >= 4) write_long(e, swap, bcd_encode(long_of(v, item), 8));
  } else if constexpr (CODE == DECADE) {
    if (room >= 2) write_word(e, swap, decade_encode(static_cast<int16_t>(analog_of(v, item))));
  } else if constexpr (CODE == FIX14) {
    if (room >= 2) write_word(e, swap, fix14_encode(real_of(v, item)));
  } else if constexpr (CODE == TEXT) {
    encode_text(e, room, v, item, flags);
  } else if constexpr (CODE == SECS1970) {
    // Moved to 1970 with no lower limit, wrapping at 2^32.
    if (room >= 4) write_long(e, swap, seconds_of(v, item) + SECONDS_1970_TO_1980);
  } else {
    static_assert(CODE == TIM0, "a ConversionCode");
    encode_time_record(e, room, v, item, flags);
  }
}

}  // namespace sb::encoding
