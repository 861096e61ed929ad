// Element access: the one place where the elements of a device data block become numbers and
// back, one small function per access rule, named by what it reads or writes.
//
//   access                 swap clear                         swap set
//   word (16-bit)          little-endian                      big-endian
//   long (32-bit)          little-endian                      big-endian (4 bytes reversed)
//   long, word-swapped     two LE words, first more signif.   two BE words, first less signif.
//   double (64-bit)        little-endian                      big-endian (8 bytes reversed)
//   low byte of a word     byte 0                             byte 1
//   high byte of a word    byte 1                             byte 0
//
// The word-swapped rule is the plain 32-bit rule with its 16-bit halves exchanged, so it is its
// own inverse. Bits are selected once per item by `select_bit` and then read or written with
// `read_bit`/`write_bit`.
//
// REQUIRES: the element pointer has room for the access's width (1, 2, 4 or 8 bytes; a bit's
// element width is `BitSelect::width`). Nothing outside those bytes is read or written; the
// writers of one byte or one bit leave the element's other bytes and bits as they were.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes/endian.h"

namespace sb {

// The attributes of a data block's header that decide how its elements are read.
struct ElementFormat {
  uint8_t size_class;  // 0 = bit-addressed, else bytes per element (1, 2, 4; 8 for typed values)
  bool swap;           // multi-byte values most significant byte first
  bool lsb_first;      // bit n has weight 2^n; clear: bit 0 is the element's top bit
  bool bit_origin1;    // configured bit numbers count from 1
};

// Bytes of the whole `size`-byte elements that `length` bytes reach into.
inline std::size_t whole_elements(std::size_t length, unsigned size) {
  return (length + size - 1) / size * size;
}

// Bytes that a date and time record of `length` bytes takes in this format: whole elements
// (single bytes in a bit-addressed block), or 0 when it is shorter than one element.
inline std::size_t time_record_bytes(const ElementFormat& format, std::size_t length) {
  const unsigned size = format.size_class == 0 ? 1 : format.size_class;
  return length < size ? 0 : whole_elements(length, size);
}

inline uint8_t read_low_byte(const unsigned char* element, bool swap) {
  return element[swap ? 1 : 0];
}
inline uint8_t read_high_byte(const unsigned char* element, bool swap) {
  return element[swap ? 0 : 1];
}
inline uint16_t read_word(const unsigned char* element, bool swap) {
  return swap ? get_be16(element) : get_le16(element);
}
inline uint32_t read_long(const unsigned char* element, bool swap) {
  return swap ? get_be32(element) : get_le32(element);
}
inline uint32_t read_long_word_swapped(const unsigned char* element, bool swap) {
  const uint32_t plain = read_long(element, swap);
  return plain << 16 | plain >> 16;
}
inline double read_double(const unsigned char* element, bool swap) {
  return double_from_bits(swap ? get_be64(element) : get_le64(element));
}

inline void write_low_byte(unsigned char* element, bool swap, uint8_t value) {
  element[swap ? 1 : 0] = value;
}
inline void write_high_byte(unsigned char* element, bool swap, uint8_t value) {
  element[swap ? 0 : 1] = value;
}
inline void write_word(unsigned char* element, bool swap, uint16_t value) {
  if (swap) {
    put_be16(element, value);
  } else {
    put_le16(element, value);
  }
}
inline void write_long(unsigned char* element, bool swap, uint32_t value) {
  if (swap) {
    put_be32(element, value);
  } else {
    put_le32(element, value);
  }
}
inline void write_long_word_swapped(unsigned char* element, bool swap, uint32_t value) {
  write_long(element, swap, value << 16 | value >> 16);
}
inline void write_double(unsigned char* element, bool swap, double value) {
  const uint64_t bits = double_to_bits(value);
  if (swap) {
    put_be64(element, bits);
  } else {
    put_le64(element, bits);
  }
}

// One bit of an element: the element's width in bytes and the mask within it.
struct BitSelect {
  uint8_t width;  // 1 (byte, also for bit-addressed blocks), 2 (word), 4 (long); 0: no bits
  uint32_t mask;  // 0 when the bit number lies outside the element: it then reads as 0
};

// Chooses the bit of an item.
// - size class 0 (bit-addressed): position (address - start) modulo 8 within the byte; the
//   bit origin is not applied there;
// - size classes 1, 2, 4: n = bit_number, less 1 with bit_origin1; mask 1 << n (lsb_first) or
//   top bit >> n; an n outside the element (including bit 0 with origin 1) gives mask 0;
// - any other size class: width 0 (the element has no bits this task can address).
inline BitSelect select_bit(const ElementFormat& format, uint16_t address, uint16_t start,
                            uint16_t bit_number) {
  if (format.size_class == 0) {
    // 2^16 is a multiple of 8, so the wrapped 16-bit difference gives the same position.
    const unsigned position = static_cast<uint16_t>(address - start) % 8u;
    return {1, format.lsb_first ? 1u << position : 0x80u >> position};
  }
  if (format.size_class != 1 && format.size_class != 2 && format.size_class != 4) {
    return {0, 0};
  }
  const int element_bits = 8 * format.size_class;
  const int n = int{bit_number} - (format.bit_origin1 ? 1 : 0);
  // The guard keeps every shift below the element's width, whatever the configured number.
  if (n < 0 || n >= element_bits) return {format.size_class, 0};
  const uint32_t top = uint32_t{1} << (element_bits - 1);
  return {format.size_class, format.lsb_first ? uint32_t{1} << n : top >> n};
}

// 1 when the selected bit is set. REQUIRES: select.width is 1, 2 or 4.
inline int read_bit(const unsigned char* element, bool swap, BitSelect select) {
  uint32_t bits = element[0];
  if (select.width == 2) bits = read_word(element, swap);
  if (select.width == 4) bits = read_long(element, swap);
  return (bits & select.mask) != 0 ? 1 : 0;
}

// Sets (value true) or clears the selected bit; the rest of the element stays as it was.
// REQUIRES: select.width is 1, 2 or 4.
void write_bit(unsigned char* element, bool swap, BitSelect select, bool value);

// Reverses `n` bytes in place (the 2- and 4-byte elements of texts and date/time records).
void reverse_bytes(unsigned char* bytes, std::size_t n);

}  // namespace sb
