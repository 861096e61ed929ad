#include "convert/tag_to_block.h"

#include <cstring>

#include "config/conversion_code.h"
#include "convert/block_format.h"
#include "convert/block_to_tag.h"
#include "convert/date_time.h"
#include "convert/element_access.h"
#include "convert/emreal.h"
#include "convert/item_text.h"
#include "convert/number_formats.h"
#include "convert/tag_value_grid.h"
#include "platform/memory/memory.h"
#include "task/status.h"

namespace sb {
namespace {

// What every encoder works on.
struct Target {
  unsigned char* element;
  std::size_t room;   // writable bytes from `element` on
  const void* value;  // the tag's value slot
  const BlockItem& item;
  ElementFormat format;
};

using Encoder = void (*)(const Target& target);

// ---- Stage 1: the tag value in the code's intermediate kind ---------------------------------

int16_t digital_of(const Target& t) { return value_as_short(t.value, t.item.kind, TAG_DIGITAL); }
uint16_t analog_of(const Target& t) {
  return static_cast<uint16_t>(value_as_short(t.value, t.item.kind, TAG_ANALOG));
}
uint32_t long_of(const Target& t) {
  return static_cast<uint32_t>(value_as_long(t.value, t.item.kind));
}
double real_of(const Target& t) { return value_as_real(t.value, t.item.kind); }

// Seconds since 1980: the message tag's text as a date and time, else the value as a long.
uint32_t seconds_of(const Target& t) {
  return t.item.kind == TAG_MESSAGE ? date_time_of_text(t.value) : long_of(t);
}

// ---- Stage 2: one encoder per code -----------------------------------------------------------

bool fits(const Target& t, std::size_t width) { return width <= t.room; }

void encode_bit(const Target& t) {
  const BitSelect bit =
      select_bit(t.format, t.item.address, t.item.station->start, t.item.bit_or_length);
  if (bit.width != 0 && fits(t, bit.width)) {
    write_bit(t.element, t.format.swap, bit, digital_of(t) != 0);
  }
}

void encode_byte_lo(const Target& t) {
  if (fits(t, 2)) write_low_byte(t.element, t.format.swap, static_cast<uint8_t>(analog_of(t)));
}
void encode_byte_hi(const Target& t) {
  if (fits(t, 2)) write_high_byte(t.element, t.format.swap, static_cast<uint8_t>(analog_of(t)));
}
void encode_sbyte(const Target& t) {
  if (fits(t, 1)) t.element[0] = static_cast<uint8_t>(analog_of(t));
}
// WORD, WORD14 and SIGNED_FIELD write the whole word: no mask, no narrowing of the field.
void encode_word(const Target& t) {
  if (fits(t, 2)) write_word(t.element, t.format.swap, analog_of(t));
}
void encode_long(const Target& t) {
  if (fits(t, 4)) write_long(t.element, t.format.swap, long_of(t));
}
void encode_long_ws(const Target& t) {
  if (fits(t, 4)) write_long_word_swapped(t.element, t.format.swap, long_of(t));
}
void encode_real64(const Target& t) {
  if (fits(t, 8)) write_double(t.element, t.format.swap, real_of(t));
}
void encode_real32(const Target& t) {
  if (fits(t, 4)) {
    write_long(t.element, t.format.swap, float_to_bits(real32_from_double(real_of(t))));
  }
}
void encode_real32_ws(const Target& t) {
  if (fits(t, 4)) {
    write_long_word_swapped(t.element, t.format.swap,
                            float_to_bits(real32_from_double(real_of(t))));
  }
}
void encode_emreal(const Target& t) {
  if (fits(t, 4)) write_long(t.element, t.format.swap, double_to_emreal(real_of(t)));
}
// Negative BCD values are taken as the unsigned number of their 16 or 32 bits.
void encode_bcd4(const Target& t) {
  if (fits(t, 2)) {
    write_word(t.element, t.format.swap, static_cast<uint16_t>(bcd_encode(analog_of(t), 4)));
  }
}
void encode_bcd2(const Target& t) {
  if (fits(t, 1)) t.element[0] = static_cast<uint8_t>(bcd_encode(analog_of(t), 2));
}
void encode_bcd8(const Target& t) {
  if (fits(t, 4)) write_long(t.element, t.format.swap, bcd_encode(long_of(t), 8));
}
void encode_decade(const Target& t) {
  if (fits(t, 2)) {
    write_word(t.element, t.format.swap, decade_encode(static_cast<int16_t>(analog_of(t))));
  }
}
void encode_fix14(const Target& t) {
  if (fits(t, 2)) write_word(t.element, t.format.swap, fix14_encode(real_of(t)));
}
void encode_secs1970(const Target& t) {
  // No lower limit: the seconds of 1980 and after, moved to 1970, wrapping at 2^32.
  if (fits(t, 4)) write_long(t.element, t.format.swap, seconds_of(t) + SECONDS_1970_TO_1980);
}

// The `length` bytes of a TEXT or TIM item (the first `available` of `bytes`, then zeros) into
// the elements as the device holds them. Word and long elements of an unswapped block carry
// their first byte in the most significant byte: the last element, which the bytes may cover
// only in part, is reversed first so that its uncovered bytes return to their places, and every
// element is reversed after the copy.
void write_record_bytes(const Target& t, const unsigned char* bytes, std::size_t available,
                        std::size_t length) {
  const unsigned size = t.format.size_class;
  if (available > length) available = length;
  if (t.format.swap || size <= 1) {
    if (!fits(t, length)) return;
    std::memcpy(t.element, bytes, available);
    std::memset(t.element + available, 0, length - available);
  } else if (size == 2 || size == 4) {
    const std::size_t whole = (length + size - 1) / size * size;
    if (length == 0 || !fits(t, whole)) return;
    reverse_bytes(t.element + whole - size, size);
    std::memcpy(t.element, bytes, available);
    std::memset(t.element + available, 0, length - available);
    for (std::size_t at = 0; at < whole; at += size) reverse_bytes(t.element + at, size);
  } else {
    post_status("IMX_BOUND", STATUS_FAILED, t.item.station->name, int{t.format.size_class});
  }
}

void encode_text(const Target& t) {
  if (t.item.kind != TAG_MESSAGE) return;
  const TextView text = message_text(t.value);
  write_record_bytes(t, reinterpret_cast<const unsigned char*>(text.text), text.length,
                     t.item.bit_or_length);
}

void encode_time_record(const Target& t) {
  // 1. Whole elements of the record; a bit-addressed block takes it byte by byte, as TEXT does.
  const unsigned size = t.format.size_class == 0 ? 1 : t.format.size_class;
  const std::size_t length = t.item.bit_or_length;
  if (length / size == 0) return;
  const std::size_t bytes = (length + size - 1) / size * size;
  // 2. The record in reading order, in a zero-filled buffer that holds the whole layout.
  const int layout = time_layout_of(t.item.conversion);
  const std::size_t layout_bytes = static_cast<std::size_t>(time_layout(layout)->byte_count);
  const std::size_t size_needed = bytes < layout_bytes ? layout_bytes : bytes;
  auto* record = static_cast<unsigned char*>(mem_obtain(size_needed));
  if (record == nullptr) {
    post_status("NOMEMORY", STATUS_FAILED);
    return;
  }
  encode_time_fields(record, size_needed, seconds_of(t), layout);
  // 3. Its first bit_or_length bytes into the elements.
  write_record_bytes(t, record, size_needed, length);
  mem_release(record);
}

//                                          element written          intermediate kind
constexpr Encoder ENCODERS[LAST_CONVERSION + 1] = {
    nullptr,             //  0  (no code)
    encode_bit,          //  1  BIT           bit of byte/word/long     digital
    encode_byte_lo,      //  2  BYTE_LO       low byte of a word        analog
    encode_byte_hi,      //  3  BYTE_HI       high byte of a word       analog
    encode_word,         //  4  WORD          word                      analog
    encode_long,         //  5  LONG          long                      long
    encode_real64,       //  6  REAL64        double                    real
    encode_text,         //  7  TEXT          bit_or_length bytes       message text
    encode_real32,       //  8  REAL32        long                      real
    encode_emreal,       //  9  EMREAL        long                      real
    encode_bcd4,         // 10  BCD4          word                      analog
    encode_sbyte,        // 11  SBYTE         byte 0                    analog
    encode_decade,       // 12  DECADE        word                      analog
    encode_word,         // 13  WORD14        word, all 16 bits         analog
    encode_word,         // 14  SIGNED_FIELD  word, all 16 bits         analog
    encode_long_ws,      // 15  LONG_WS       long, word-swapped        long
    encode_real32_ws,    // 16  REAL32_WS     long, word-swapped        real
    encode_fix14,        // 17  FIX14         word                      real
    encode_bcd2,         // 18  BCD2          byte 0                    analog
    encode_bcd4,         // 19  BCD4_ALT      word                      analog
    encode_bcd8,         // 20  BCD8          long                      long
    encode_secs1970,     // 21  SECS1970      long                      long or text
    encode_time_record,  // 22  TIM0          date/time record          long or text
    encode_time_record,  // 23  TIM1
    encode_time_record,  // 24  TIM2
    encode_time_record,  // 25  TIM3
    encode_time_record,  // 26  TIM4
    encode_time_record,  // 27  TIM5
    encode_time_record,  // 28  TIM6
    encode_time_record,  // 29  TIM7
    encode_time_record,  // 30  TIM8
    encode_time_record,  // 31  TIM9
};

}  // namespace

void tag_to_block(unsigned char* element, std::size_t room, const void* value,
                  const BlockItem& item) {
  if (element == nullptr || value == nullptr || item.station == nullptr) return;
  if (!conversion_code_valid(item.conversion) || item.kind > TAG_LONG) return;
  ENCODERS[item.conversion](Target{element, room, value, item, element_format_of(*item.station)});
}

}  // namespace sb
