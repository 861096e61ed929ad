// The decoding of one element by code, inline: the cases of block_to_tag's dispatch.
//
// decode_element<CODE> reads the element of an item whose code is CODE in the block's byte
// order and puts the value into its slot: straight in when the code's intermediate kind is the
// item's own kind (the grid's copy cell), else through convert_tag_value. With the code known
// when it is compiled, each instance is a few instructions; only a change of kind, BIT on a
// size class without bits, TEXT, SECS1970, TIM0..TIM9 and the failures leave the line.
//
// decode_value<CODE> is the rule of one fixed-width code (code_shape.h) on its own: the value
// of the element's bytes. The conversion plan's run loops call it too, so each code's rule is
// written here once.
//
// REQUIRES: item.station is set; `room` bytes may be read from `e`; CODE is a ConversionCode
// (TIM0 stands for all ten TIM codes: the layout comes from item.conversion).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_format.h"
#include "convert/code_shape.h"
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

// A decoded value of the intermediate kind KIND into the item's slot: straight in when the item
// is of that kind (the grid's copy cell), else through convert_tag_value.
template <int KIND>
inline void put_value(void* slot, const BlockItem& item, SlotValue<KIND> v) {
  if (item.kind == KIND) {
    store_native(slot, v);
  } else {
    deliver_converted(slot, item, KIND, &v);
  }
}

//  code           element read               decoded value                       intermediate
//
// The value of a fixed-width code's element (code_shape: width bytes at `e`, kind). `param` is
// the item's bit_or_length (only SIGNED_FIELD uses it).
template <uint16_t CODE>
inline SlotValue<code_shape(CODE).kind> decode_value(const unsigned char* e, bool swap,
                                                     uint16_t param) {
  using Value = SlotValue<code_shape(CODE).kind>;
  if constexpr (CODE == BYTE_LO) {  // low byte of a word             analog 0..255
    return read_low_byte(e, swap);
  } else if constexpr (CODE == BYTE_HI) {  // high byte of a word     analog 0..255
    return read_high_byte(e, swap);
  } else if constexpr (CODE == WORD) {  // word                       analog
    return static_cast<int16_t>(read_word(e, swap));
  } else if constexpr (CODE == LONG) {  // long                       long
    return static_cast<int32_t>(read_long(e, swap));
  } else if constexpr (CODE == REAL64) {  // double                   real
    return read_double(e, swap);
  } else if constexpr (CODE == REAL32) {  // long, an IEEE single     real, widened exactly
    return float_from_bits(read_long(e, swap));
  } else if constexpr (CODE == EMREAL) {  // long                     real
    return emreal_to_double(read_long(e, swap));
  } else if constexpr (CODE == BCD4 || CODE == BCD4_ALT) {  // word, 4 BCD digits   analog
    return static_cast<Value>(bcd_decode(read_word(e, swap), 4));
  } else if constexpr (CODE == SBYTE) {  // byte 0, no byte order      analog -128..127
    return static_cast<int8_t>(e[0]);
  } else if constexpr (CODE == DECADE) {  // word, bits 14-15         analog 1..1000
    return decade_decode(read_word(e, swap));
  } else if constexpr (CODE == WORD14) {  // word, bits 0-13          analog
    return word14_decode(read_word(e, swap));
  } else if constexpr (CODE == SIGNED_FIELD) {  // word, sign bit = low byte of param
    return signed_field_decode(read_word(e, swap), param & 0xFFu);
  } else if constexpr (CODE == LONG_WS) {  // long, word-swapped      long
    return static_cast<int32_t>(read_long_word_swapped(e, swap));
  } else if constexpr (CODE == REAL32_WS) {  // long, word-swapped    real, widened exactly
    return float_from_bits(read_long_word_swapped(e, swap));
  } else if constexpr (CODE == FIX14) {  // word                      real
    return fix14_decode(read_word(e, swap));
  } else if constexpr (CODE == BCD2) {  // byte 0, no byte order      analog 0..165
    return static_cast<Value>(bcd_decode(e[0], 2));
  } else {
    static_assert(CODE == BCD8, "a fixed-width ConversionCode");  // long, 8 BCD digits  long
    return static_cast<int32_t>(static_cast<uint32_t>(bcd_decode(read_long(e, swap), 8)));
  }
}

// BIT: one bit of the element, by the block's size class.           digital
inline void decode_bit(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                       uint16_t flags) {
  const ElementFormat format = element_format_of(flags);
  const BitSelect bit = select_bit(format, item.address, item.station->start, item.bit_or_length);
  if (bit.width == 0) {
    report_no_bits(item, format.size_class);
  } else if (bit.width <= room) {
    put_value<TAG_DIGITAL>(slot, item, static_cast<int16_t>(read_bit(e, format.swap, bit)));
  }
}

template <uint16_t CODE>
inline void decode_element(void* v, const unsigned char* e, std::size_t room,
                           const BlockItem& item, uint16_t flags) {
  if constexpr (CODE == BIT) {
    decode_bit(v, e, room, item, flags);
  } else if constexpr (CODE == TEXT) {  // bit_or_length bytes        message
    decode_text(v, e, room, item, flags);
  } else if constexpr (CODE == SECS1970) {  // long                   long, or text
    decode_secs1970(v, e, room, item, flags);
  } else if constexpr (CODE == TIM0) {  // the record                 long, or text
    decode_time_record(v, e, room, item, flags);
  } else {
    constexpr CodeShape shape = code_shape(CODE);
    if (room >= shape.width) {
      put_value<shape.kind>(v, item, decode_value<CODE>(e, swap_of(flags), item.bit_or_length));
    }
  }
}

}  // namespace sb::decoding
