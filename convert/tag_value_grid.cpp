#include "convert/tag_value_grid.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "convert/item_text.h"
#include "platform/bytes/endian.h"

namespace sb {
namespace {

using Cell = void (*)(const void* source, void* destination);

// --- reading and writing the slots --------------------------------------------------------

int16_t load_short(const void* slot) { return load_native<int16_t>(slot); }
int32_t load_long(const void* slot) { return load_native<int32_t>(slot); }
double load_real(const void* slot) { return load_native<double>(slot); }
void store_short(void* slot, int16_t v) { store_native(slot, v); }
void store_long(void* slot, int32_t v) { store_native(slot, v); }
void store_real(void* slot, double v) { store_native(slot, v); }

// Puts `length` characters into the destination's own area, cut at its capacity.
void put_text(void* slot, const char* text, std::size_t length) {
  MessageValue m = message_slot_get(slot);
  if (m.text == nullptr) m.capacity = 0;
  if (length > m.capacity) length = m.capacity;
  if (length > 0) std::memmove(m.text, text, length);
  if (length < m.capacity) m.text[length] = '\0';
  m.length = static_cast<uint16_t>(length);
  message_slot_put(slot, m);
}

// A number's text, or the empty text when it would not fit whole (see the header).
void put_number_text(void* slot, const char* text, int length) {
  const MessageValue m = message_slot_get(slot);
  const int room = m.text == nullptr ? 0 : (m.capacity < NUMBER_TEXT_MAX ? m.capacity
                                                                           : NUMBER_TEXT_MAX);
  put_text(slot, text, length >= 0 && length <= room ? std::size_t(length) : 0);
}

// --- the arithmetic of the grid -------------------------------------------------------------

uint32_t low_bits_of_truncated(double x, double modulus) { return real_low_bits(x, modulus); }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal integer at the start of a text, modulo 2^32.
uint32_t leading_integer(const void* slot) {
  const TextView t = message_text(slot);
  std::size_t i = 0;
  while (i < t.length && is_space(t.text[i])) ++i;
  bool negative = false;
  if (i < t.length && (t.text[i] == '+' || t.text[i] == '-')) negative = t.text[i++] == '-';
  uint32_t value = 0;  // unsigned: wraps modulo 2^32 by definition
  for (; i < t.length && t.text[i] >= '0' && t.text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(t.text[i] - '0');
  }
  return negative ? 0u - value : value;
}

// The decimal floating-point number at the start of a text: leading blanks, one sign, digits
// with at most one decimal point (at least one digit), then an exponent (e or E, one sign,
// digits) when it has digits. Nothing else is a number: not hexadecimal ("0x1A" is 0),
// "inf", "infinity" or "nan", which the strtod family would take. No number gives 0. The
// digits are converted with from_chars, which rounds correctly and ignores the locale; a
// number beyond a double's range gives an infinity of its sign, one below it a zero of its
// sign, as IEEE rounding of the decimal number does.
double leading_decimal(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && is_space(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;

  // 1. The digits, with the decimal exponent of the first non-zero one (0 for 1..9, -1 for
  //    0.1..0.9): enough to tell an overflow from an underflow.
  bool digits = false;
  bool non_zero = false;
  bool point = false;
  int64_t magnitude = 0;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (!point && non_zero) ++magnitude;
      if (c != '0' && !non_zero) {
        non_zero = true;
        if (point) --magnitude;
      } else if (point && !non_zero) {
        --magnitude;
      }
    } else {
      break;
    }
  }
  if (!digits) return 0.0;

  // 2. The exponent, counted only when it has digits; its value saturates far outside the
  //    range of a double.
  std::size_t end = i;
  int64_t exponent = 0;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exponent_negative = false;
    if (j < length && (text[j] == '+' || text[j] == '-')) exponent_negative = text[j++] == '-';
    if (j < length && text[j] >= '0' && text[j] <= '9') {
      for (; j < length && text[j] >= '0' && text[j] <= '9'; ++j) {
        if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
      }
      if (exponent_negative) exponent = -exponent;
      end = j;
    }
  }

  // 3. The value.
  double value = 0.0;
  const std::from_chars_result r =
      std::from_chars(text + start, text + end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc{}) {
    value = 0.0;
  }
  return negative ? -value : value;
}

double leading_real(const void* slot) {
  const TextView t = message_text(slot);
  return leading_decimal(t.text, t.length);
}

int16_t low16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// --- the cells, named source_to_destination -------------------------------------------------

void short_copy(const void* s, void* d) { store_short(d, load_short(s)); }
void short_to_digital(const void* s, void* d) { store_short(d, load_short(s) != 0 ? 1 : 0); }
void short_to_real(const void* s, void* d) { store_real(d, load_short(s)); }
void short_to_long(const void* s, void* d) { store_long(d, load_short(s)); }
void short_to_text(const void* s, void* d) {
  char text[NUMBER_TEXT_MAX + 1];
  put_number_text(d, text, std::snprintf(text, sizeof text, "%d", int{load_short(s)}));
}

void real_to_digital(const void* s, void* d) { store_short(d, load_real(s) != 0.0 ? 1 : 0); }
void real_to_analog(const void* s, void* d) {
  store_short(d, low16(low_bits_of_truncated(load_real(s), 65536.0)));
}
void real_copy(const void* s, void* d) { store_real(d, load_real(s)); }
void real_to_text(const void* s, void* d) {
  char text[NUMBER_TEXT_MAX + 1];
  put_number_text(d, text, std::snprintf(text, sizeof text, "%f", load_real(s)));
}
void real_to_long(const void* s, void* d) {
  store_long(d, static_cast<int32_t>(low_bits_of_truncated(load_real(s), 4294967296.0)));
}

void text_to_digital(const void* s, void* d) {
  store_short(d, low16(leading_integer(s)) != 0 ? 1 : 0);
}
void text_to_analog(const void* s, void* d) { store_short(d, low16(leading_integer(s))); }
void text_to_real(const void* s, void* d) { store_real(d, leading_real(s)); }
void text_to_text(const void* s, void* d) {
  const TextView t = message_text(s);
  put_text(d, t.text, t.length);
}
void text_to_long(const void* s, void* d) {
  store_long(d, static_cast<int32_t>(leading_integer(s)));
}

void long_to_digital(const void* s, void* d) { store_short(d, load_long(s) != 0 ? 1 : 0); }
void long_to_analog(const void* s, void* d) {
  store_short(d, low16(static_cast<uint32_t>(load_long(s))));
}
void long_to_real(const void* s, void* d) { store_real(d, load_long(s)); }
void long_to_text(const void* s, void* d) {
  char text[NUMBER_TEXT_MAX + 1];
  put_number_text(d, text, std::snprintf(text, sizeof text, "%" PRId32, load_long(s)));
}
void long_copy(const void* s, void* d) { store_long(d, load_long(s)); }

constexpr Cell GRID[5][5] = {
    //             to: digital          analog           real           message        long
    /* digital */ {short_copy,       short_copy,      short_to_real, short_to_text, short_to_long},
    /* analog  */ {short_to_digital, short_copy,      short_to_real, short_to_text, short_to_long},
    /* real    */ {real_to_digital,  real_to_analog,  real_copy,     real_to_text,  real_to_long},
    /* message */ {text_to_digital,  text_to_analog,  text_to_real,  text_to_text,  text_to_long},
    /* long    */ {long_to_digital,  long_to_analog,  long_to_real,  long_to_text,  long_copy},
};

}  // namespace

// The truncated value modulo `modulus` (2^16 or 2^32), in 0 .. modulus - 1. fmod is exact, so
// this is the two's-complement low part of the integer for every finite double.
uint32_t real_low_bits(double x, double modulus) {
  if (!std::isfinite(x)) return 0;
  double r = std::fmod(std::trunc(x), modulus);
  if (r < 0) r += modulus;  // exact: r is an integer above -modulus
  return static_cast<uint32_t>(r);
}

void convert_tag_value(const void* source, int source_kind, void* destination,
                       int destination_kind) {
  if (source == nullptr || destination == nullptr) return;
  if (source_kind < 0 || source_kind > 4 || destination_kind < 0 || destination_kind > 4) return;
  GRID[source_kind][destination_kind](source, destination);
}

}  // namespace sb
