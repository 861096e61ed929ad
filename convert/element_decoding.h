// The decoding of one element by code, inline: the cases of block_to_tag's dispatch.
//
// decode_element<CODE> reads the element of an item whose code is CODE in the block's byte
// order and puts the value into its slot: straight in when the code's intermediate kind is the
// item's own kind (the grid's copy cell), else through convert_tag_value. With the code known
// when it is compiled, each instance is a few instructions; only a change of kind, BIT on a
// size class without bits, TEXT, SECS1970, TIM0..TIM9 and the failures leave the line.
//
// REQUIRES: item.station is set; `room` bytes may be read from `e`; CODE is a ConversionCode
// (TIM0 stands for all ten TIM codes: the layout comes from item.conversion).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_format.h"
#include "convert/element_access.h"
#include "convert/emreal.h"
#include "convert/number_formats.h"
#include "platform/bytes/endian.h"

namespace sb::decoding {

// The intermediate value through convert_tag_value into the item's kind (a message tag's text
// goes into the item's own buffer).
void deliver_converted(void* slot, const BlockItem& item, int from_kind, const void* value);
// BIT on a size class without bits: "IMX_BOUND".
void report_no_bits(const BlockItem& item, uint8_t size_class);
// TEXT, SECS1970, TIM0..TIM9 (block_to_tag.cpp).
void decode_text(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                 uint16_t flags);
void decode_secs1970(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                     uint16_t flags);
void decode_time_record(void* slot, const unsigned char* e, std::size_t room,
                        const BlockItem& item, uint16_t flags);

inline void put_short(void* slot, const BlockItem& item, int from_kind, int16_t v) {
  if (item.kind == from_kind) {
    store_native(slot, v);
  } else {
    deliver_converted(slot, item, from_kind, &v);
  }
}
inline void put_digital(void* slot, const BlockItem& item, int v) {
  put_short(slot, item, TAG_DIGITAL, static_cast<int16_t>(v));
}
inline void put_analog(void* slot, const BlockItem& item, int32_t v) {
  put_short(slot, item, TAG_ANALOG, static_cast<int16_t>(v));
}
inline void put_long(void* slot, const BlockItem& item, uint32_t bits) {
  const auto v = static_cast<int32_t>(bits);  // two's complement
  if (item.kind == TAG_LONG) {
    store_native(slot, v);
  } else {
    deliver_converted(slot, item, TAG_LONG, &v);
  }
}
inline void put_real(void* slot, const BlockItem& item, double v) {
  if (item.kind == TAG_REAL) {
    store_native(slot, v);
  } else {
    deliver_converted(slot, item, TAG_REAL, &v);
  }
}

inline void decode_bit(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                       uint16_t flags) {
  const ElementFormat format = element_format_of(flags);
  const BitSelect bit = select_bit(format, item.address, item.station->start, item.bit_or_length);
  if (bit.width == 0) {
    report_no_bits(item, format.size_class);
  } else if (bit.width <= room) {
    put_digital(slot, item, read_bit(e, format.swap, bit));
  }
}

//  code           element read               decoded value                       intermediate
template <uint16_t CODE>
inline void decode_element(void* v, const unsigned char* e, std::size_t room,
                           const BlockItem& item, uint16_t flags) {
  const bool swap = swap_of(flags);
  if constexpr (CODE == BIT) {  // one bit of the element          digital
    decode_bit(v, e, room, item, flags);
  } else if constexpr (CODE == BYTE_LO) {  // low byte of a word   analog 0..255
    if (room >= 2) put_analog(v, item, read_low_byte(e, swap));
  } else if constexpr (CODE == BYTE_HI) {  // high byte of a word  analog 0..255
    if (room >= 2) put_analog(v, item, read_high_byte(e, swap));
  } else if constexpr (CODE == WORD) {  // word                    analog
    if (room >= 2) put_analog(v, item, static_cast<int16_t>(read_word(e, swap)));
  } else if constexpr (CODE == LONG) {  // long                    long
    if (room >= 4) put_long(v, item, read_long(e, swap));
  } else if constexpr (CODE == REAL64) {  // double                real
    if (room >= 8) put_real(v, item, read_double(e, swap));
  } else if constexpr (CODE == TEXT) {  // bit_or_length bytes     message
    decode_text(v, e, room, item, flags);
  } else if constexpr (CODE == REAL32) {  // long, an IEEE single  real, widened exactly
    if (room >= 4) put_real(v, item, float_from_bits(read_long(e, swap)));
  } else if constexpr (CODE == EMREAL) {  // long                  real
    if (room >= 4) put_real(v, item, emreal_to_double(read_long(e, swap)));
  } else if constexpr (CODE == BCD4 || CODE == BCD4_ALT) {  // word, 4 BCD digits  analog
    if (room >= 2) put_analog(v, item, bcd_decode(read_word(e, swap), 4));
  } else if constexpr (CODE == SBYTE) {  // byte 0, no byte order   analog -128..127
    if (room >= 1) put_analog(v, item, static_cast<int8_t>(e[0]));
  } else if constexpr (CODE == DECADE) {  // word, bits 14-15      analog 1..1000
    if (room >= 2) put_analog(v, item, decade_decode(read_word(e, swap)));
  } else if constexpr (CODE == WORD14) {  // word, bits 0-13       analog
    if (room >= 2) put_analog(v, item, word14_decode(read_word(e, swap)));
  } else if constexpr (CODE == SIGNED_FIELD) {  // word, sign bit = low byte of bit_or_length
    if (room >= 2) {
      put_analog(v, item, signed_field_decode(read_word(e, swap), item.bit_or_length & 0xFFu));
    }
  } else if constexpr (CODE == LONG_WS) {  // long, word-swapped   long
    if (room >= 4) put_long(v, item, read_long_word_swapped(e, swap));
  } else if constexpr (CODE == REAL32_WS) {  // long, word-swapped real, widened exactly
    if (room >= 4) put_real(v, item, float_from_bits(read_long_word_swapped(e, swap)));
  } else if constexpr (CODE == FIX14) {  // word                   real
    if (room >= 2) put_real(v, item, fix14_decode(read_word(e, swap)));
  } else if constexpr (CODE == BCD2) {  // byte 0, no byte order   analog 0..165
    if (room >= 1) put_analog(v, item, bcd_decode(e[0], 2));
  } else if constexpr (CODE == BCD8) {  // long, 8 BCD digits      long
    if (room >= 4) put_long(v, item, static_cast<uint32_t>(bcd_decode(read_long(e, swap), 8)));
  } else if constexpr (CODE == SECS1970) {  // long                long, or text
    decode_secs1970(v, e, room, item, flags);
  } else {
    static_assert(CODE == TIM0, "a ConversionCode");
    decode_time_record(v, e, room, item, flags);  // the record      long, or text
  }
}

}  // namespace sb::decoding
