#include "convert/block_to_tag.h"

#include <cstring>

#include "config/conversion_code.h"
#include "convert/block_format.h"
#include "convert/date_time.h"
#include "convert/element_access.h"
#include "convert/emreal.h"
#include "convert/item_text.h"
#include "convert/number_formats.h"
#include "convert/tag_value_grid.h"
#include "platform/bytes/endian.h"
#include "platform/memory/memory.h"
#include "task/status.h"

namespace sb {
namespace {

// What every decoder works from.
struct Source {
  const unsigned char* element;
  std::size_t room;  // readable bytes from `element` on
  const BlockItem& item;
  ElementFormat format;
};

using Decoder = void (*)(void* slot, const Source& source);

// ---- Stage 2: the intermediate value into the item's kind ----------------------------------

void deliver(void* slot, const BlockItem& item, int from_kind, const void* intermediate) {
  if (item.kind == TAG_MESSAGE) give_item_text_area(slot, item);
  convert_tag_value(intermediate, from_kind, slot, item.kind);
}

// Where the intermediate kind is the item's own, the grid's cell is a plain copy: store it.
void deliver_short(void* slot, const BlockItem& item, int from_kind, int16_t value) {
  if (item.kind == from_kind) {
    store_native(slot, value);
  } else {
    deliver(slot, item, from_kind, &value);
  }
}
void deliver_digital(void* slot, const BlockItem& item, int value) {
  deliver_short(slot, item, TAG_DIGITAL, static_cast<int16_t>(value));
}
void deliver_analog(void* slot, const BlockItem& item, int32_t value) {
  deliver_short(slot, item, TAG_ANALOG, static_cast<int16_t>(value));
}
void deliver_long(void* slot, const BlockItem& item, uint32_t value) {
  const auto v = static_cast<int32_t>(value);  // two's complement (C++20)
  if (item.kind == TAG_LONG) {
    store_native(slot, v);
  } else {
    deliver(slot, item, TAG_LONG, &v);
  }
}
void deliver_real(void* slot, const BlockItem& item, double value) {
  if (item.kind == TAG_REAL) {
    store_native(slot, value);
  } else {
    deliver(slot, item, TAG_REAL, &value);
  }
}

// ---- Stage 1: one decoder per code ----------------------------------------------------------

bool fits(const Source& s, std::size_t width) { return width <= s.room; }

void report_bound(const Source& s) {
  post_status("IMX_BOUND", STATUS_FAILED, s.item.station->name, int{s.format.size_class});
}

void decode_bit(void* slot, const Source& s) {
  const BitSelect bit =
      select_bit(s.format, s.item.address, s.item.station->start, s.item.bit_or_length);
  if (bit.width == 0) {
    report_bound(s);
    return;
  }
  if (fits(s, bit.width)) deliver_digital(slot, s.item, read_bit(s.element, s.format.swap, bit));
}

void decode_byte_lo(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_analog(slot, s.item, read_low_byte(s.element, s.format.swap));
}
void decode_byte_hi(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_analog(slot, s.item, read_high_byte(s.element, s.format.swap));
}
void decode_word(void* slot, const Source& s) {
  if (fits(s, 2)) {
    deliver_analog(slot, s.item, static_cast<int16_t>(read_word(s.element, s.format.swap)));
  }
}
void decode_long(void* slot, const Source& s) {
  if (fits(s, 4)) deliver_long(slot, s.item, read_long(s.element, s.format.swap));
}
void decode_long_ws(void* slot, const Source& s) {
  if (fits(s, 4)) deliver_long(slot, s.item, read_long_word_swapped(s.element, s.format.swap));
}
void decode_real64(void* slot, const Source& s) {
  if (fits(s, 8)) deliver_real(slot, s.item, read_double(s.element, s.format.swap));
}
void decode_real32(void* slot, const Source& s) {
  if (fits(s, 4)) deliver_real(slot, s.item, float_from_bits(read_long(s.element, s.format.swap)));
}
void decode_real32_ws(void* slot, const Source& s) {
  if (fits(s, 4)) {
    deliver_real(slot, s.item, float_from_bits(read_long_word_swapped(s.element, s.format.swap)));
  }
}
void decode_emreal(void* slot, const Source& s) {
  if (fits(s, 4)) deliver_real(slot, s.item, emreal_to_double(read_long(s.element, s.format.swap)));
}
void decode_sbyte(void* slot, const Source& s) {
  if (fits(s, 1)) deliver_analog(slot, s.item, static_cast<int8_t>(s.element[0]));
}
void decode_bcd4(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_analog(slot, s.item, bcd_decode(read_word(s.element, s.format.swap), 4));
}
void decode_bcd2(void* slot, const Source& s) {
  if (fits(s, 1)) deliver_analog(slot, s.item, bcd_decode(s.element[0], 2));
}
void decode_bcd8(void* slot, const Source& s) {
  if (fits(s, 4)) {
    deliver_long(slot, s.item,
                 static_cast<uint32_t>(bcd_decode(read_long(s.element, s.format.swap), 8)));
  }
}
void decode_decade(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_analog(slot, s.item, decade_decode(read_word(s.element, s.format.swap)));
}
void decode_word14(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_analog(slot, s.item, word14_decode(read_word(s.element, s.format.swap)));
}
void decode_signed_field(void* slot, const Source& s) {
  if (fits(s, 2)) {
    deliver_analog(slot, s.item,
                   signed_field_decode(read_word(s.element, s.format.swap),
                                       s.item.bit_or_length & 0xFFu));
  }
}
void decode_fix14(void* slot, const Source& s) {
  if (fits(s, 2)) deliver_real(slot, s.item, fix14_decode(read_word(s.element, s.format.swap)));
}

// Seconds since 1980, as a long or, for a message tag, as the formatted date and time.
void deliver_seconds(void* slot, const BlockItem& item, uint32_t seconds) {
  if (item.kind == TAG_MESSAGE) {
    put_item_date_time(slot, item, seconds);
  } else {
    deliver_long(slot, item, seconds);
  }
}

void decode_secs1970(void* slot, const Source& s) {
  if (!fits(s, 4)) return;
  const auto since_1970 = static_cast<int32_t>(read_long(s.element, s.format.swap));
  // Everything up to 1980, negative values included, is the start of the time base.
  const uint32_t seconds = since_1970 <= int32_t{SECONDS_1970_TO_1980}
                               ? 0
                               : static_cast<uint32_t>(since_1970) - SECONDS_1970_TO_1980;
  deliver_seconds(slot, s.item, seconds);
}

// TEXT and TIM items span whole elements. Word and long elements of an unswapped block carry
// their first byte in the element's most significant byte, so each element of a copy is
// reversed to give the bytes in reading order.
void decode_text(void* slot, const Source& s) {
  const BlockItem& item = s.item;
  if (item.kind != TAG_MESSAGE) return;
  const std::size_t length = item.bit_or_length;
  const unsigned size = s.format.size_class;
  if (s.format.swap || size <= 1) {
    if (fits(s, length)) put_item_text(item, s.element, length);
  } else if (size == 2 || size == 4) {
    const std::size_t bytes = (length + size - 1) / size * size;  // whole elements
    if (fits(s, bytes)) {
      auto* copy = static_cast<unsigned char*>(mem_obtain(bytes));
      if (copy == nullptr) {
        post_status("NOMEMORY", STATUS_FAILED);
      } else {
        std::memcpy(copy, s.element, bytes);
        for (std::size_t at = 0; at < bytes; at += size) reverse_bytes(copy + at, size);
        put_item_text(item, copy, length);
        mem_release(copy);
      }
    }
  } else {
    report_bound(s);
  }
  put_item_text_slot(slot, item, length);
}

void decode_time_record(void* slot, const Source& s) {
  // 1. Whole elements of the record; a bit-addressed block is read byte by byte, as for TEXT.
  const unsigned size = s.format.size_class == 0 ? 1 : s.format.size_class;
  const std::size_t length = s.item.bit_or_length;
  if (length / size == 0) return;
  const std::size_t bytes = (length + size - 1) / size * size;
  if (!fits(s, bytes)) return;
  // 2. A copy in reading order.
  auto* copy = static_cast<unsigned char*>(mem_obtain(bytes));
  if (copy == nullptr) {
    post_status("NOMEMORY", STATUS_FAILED);
    return;
  }
  std::memcpy(copy, s.element, bytes);
  if (!s.format.swap) {
    if (size == 2 || size == 4) {
      for (std::size_t at = 0; at < bytes; at += size) reverse_bytes(copy + at, size);
    } else if (size != 1) {
      report_bound(s);  // the bytes stay in the order received
    }
  }
  // 3. The record's seconds into the tag.
  const uint32_t seconds = decode_time_fields(copy, bytes, time_layout_of(s.item.conversion));
  mem_release(copy);
  deliver_seconds(slot, s.item, seconds);
}

//                                          element read            intermediate kind
constexpr Decoder DECODERS[LAST_CONVERSION + 1] = {
    nullptr,              //  0  (no code)
    decode_bit,           //  1  BIT           bit of the element        digital
    decode_byte_lo,       //  2  BYTE_LO       low byte of a word        analog
    decode_byte_hi,       //  3  BYTE_HI       high byte of a word       analog
    decode_word,          //  4  WORD          word                      analog
    decode_long,          //  5  LONG          long                      long
    decode_real64,        //  6  REAL64        double                    real
    decode_text,          //  7  TEXT          bit_or_length bytes       message
    decode_real32,        //  8  REAL32        long                      real
    decode_emreal,        //  9  EMREAL        long                      real
    decode_bcd4,          // 10  BCD4          word                      analog
    decode_sbyte,         // 11  SBYTE         byte 0                    analog
    decode_decade,        // 12  DECADE        word                      analog
    decode_word14,        // 13  WORD14        word                      analog
    decode_signed_field,  // 14  SIGNED_FIELD  word                      analog
    decode_long_ws,       // 15  LONG_WS       long, word-swapped        long
    decode_real32_ws,     // 16  REAL32_WS     long, word-swapped        real
    decode_fix14,         // 17  FIX14         word                      real
    decode_bcd2,          // 18  BCD2          byte 0                    analog
    decode_bcd4,          // 19  BCD4_ALT      word                      analog
    decode_bcd8,          // 20  BCD8          long                      long
    decode_secs1970,      // 21  SECS1970      long                      long or message
    decode_time_record,   // 22  TIM0          date/time record          long or message
    decode_time_record,   // 23  TIM1
    decode_time_record,   // 24  TIM2
    decode_time_record,   // 25  TIM3
    decode_time_record,   // 26  TIM4
    decode_time_record,   // 27  TIM5
    decode_time_record,   // 28  TIM6
    decode_time_record,   // 29  TIM7
    decode_time_record,   // 30  TIM8
    decode_time_record,   // 31  TIM9
};

}  // namespace

void block_to_tag(void* value, const unsigned char* element, std::size_t room,
                  const BlockItem& item) {
  if (value == nullptr || element == nullptr || item.station == nullptr) return;
  if (!conversion_code_valid(item.conversion)) return;
  DECODERS[item.conversion](value, Source{element, room, item, element_format_of(*item.station)});
}

}  // namespace sb
