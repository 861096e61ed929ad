// Tag-kind conversion: a value of one tag kind becomes a value of another by a fixed 5 x 5 grid
// of small functions, one per (source kind, destination kind).
//
// Value records are the kernel's value slots, unaligned, in native byte order: digital and
// analog a 16-bit value, long 32 bits, real a double, message a MessageValue slot
// {text, capacity, length} (platform/mvkernel/mvkernel.h). A conversion writes only the
// destination kind's own slot, value_slot_size(kind) bytes.
//
//   from \ to  digital          analog           real          message       long
//   digital    copied           copied           as signed     "%d"          sign-extended
//   analog     1 if non-zero    copied           as signed     "%d"          sign-extended
//   real       1 unless +-0     trunc, low 16    copied        "%f"          trunc, low 32
//   message    low 16 of int!=0 int, low 16      leading real  text copied   int, low 32
//   long       1 if non-zero    low 16 bits      exact         "%d"          copied
//
// Real to analog and long: the value truncated toward zero, reduced modulo 2^16 or 2^32 (exact
// for every finite double, however large); NaN and infinities give 0 (NaN gives 1 as digital).
// Message to numbers: the decimal integer at the start of the text (leading blanks and one sign
// allowed, the first other character ends it, no digits give 0), taken modulo 2^32 and then its
// low 16 bits. The real is the decimal floating-point number at the start of the text by the
// same rule (blanks, one sign, digits with at most one point, an exponent e/E with digits),
// correctly rounded, beyond a double's range an infinity and below it a zero of its sign;
// nothing else counts as a number (not "0x1A", "inf" or "nan"), no number gives 0.
// A source text ends at its length or at a zero byte, whichever comes first.
//
// Message destinations: the text goes into the area that the destination slot already names
// (its text pointer and capacity, placed there by the caller, so that every item converting
// into a message tag has an area of its own that lives as long as the caller needs it). The
// slot's pointer and capacity stay; its length becomes the text's length. A number's text is
// at most 80 characters and must fit the capacity: one that does not ("%f" of 1e300 has 307
// characters) is refused rather than cut, since a cut number reads as another number, and the
// text is then empty (length 0). A copied text is cut at the capacity. A zero byte follows the
// text when the capacity leaves room for it.
#pragma once

#include <cmath>
#include <cstdint>

#include "convert/code_shape.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Longest text of a number converted into a message tag.
inline constexpr int NUMBER_TEXT_MAX = 80;

// Converts the value record at `source` of `source_kind` into the record at `destination` of
// `destination_kind`. Nothing happens when a pointer is null or a kind lies outside 0..4.
void convert_tag_value(const void* source, int source_kind, void* destination,
                       int destination_kind);

// Real to analog (modulus 2^16) and long (2^32): the value truncated toward zero, reduced into
// 0 .. modulus - 1; 0 for NaN and infinities. Exact for every double.
uint32_t real_low_bits(double x, double modulus);

// The grid's cells between the numeric kinds (digital, analog, real, long) as values, inline,
// for loops that convert many values of one pair of kinds: each gives what convert_tag_value
// gives for the same value and kinds.
template <int FROM, int TO>
inline SlotValue<TO> convert_numeric(SlotValue<FROM> v) {
  static_assert(FROM != TAG_MESSAGE && TO != TAG_MESSAGE, "numeric kinds only");
  if constexpr (FROM == TO) {
    return v;  // copied
  } else if constexpr (TO == TAG_DIGITAL) {
    return static_cast<int16_t>(v != 0 ? 1 : 0);  // a real NaN is non-zero too
  } else if constexpr (TO == TAG_ANALOG && FROM == TAG_DIGITAL) {
    return v;  // copied, whatever the digital value
  } else if constexpr (TO == TAG_REAL || (TO == TAG_LONG && FROM != TAG_REAL)) {
    return static_cast<SlotValue<TO>>(v);  // exact, sign-extended
  } else if constexpr (FROM == TAG_LONG) {  // to analog: the low 16 bits
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
  } else {  // real to analog or long
    constexpr double MODULUS = TO == TAG_ANALOG ? 65536.0 : 4294967296.0;
    // Below 2^63 the truncation is a plain conversion, and its low bits are the reduced value;
    // beyond it (and NaN, infinities) the general rule.
    const uint64_t bits = std::fabs(v) < 0x1p63 ? static_cast<uint64_t>(static_cast<int64_t>(v))
                                                : uint64_t{real_low_bits(v, MODULUS)};
    if constexpr (TO == TAG_ANALOG) {
      return static_cast<int16_t>(static_cast<uint16_t>(bits));
    } else {
      return static_cast<int32_t>(static_cast<uint32_t>(bits));
    }
  }
}

// A slot of `kind` read as a value of another kind through the grid, with the copy cell taken
// directly. `wanted` is TAG_DIGITAL or TAG_ANALOG for the 16-bit form. A kind outside 0..4
// reads as 0.
inline int16_t value_as_short(const void* slot, int kind, int wanted) {
  if (kind == wanted) return load_native<int16_t>(slot);
  int16_t value = 0;
  convert_tag_value(slot, kind, &value, wanted);
  return value;
}
inline int32_t value_as_long(const void* slot, int kind) {
  if (kind == TAG_LONG) return load_native<int32_t>(slot);
  int32_t value = 0;
  convert_tag_value(slot, kind, &value, TAG_LONG);
  return value;
}
inline double value_as_real(const void* slot, int kind) {
  if (kind == TAG_REAL) return load_native<double>(slot);
  double value = 0;
  convert_tag_value(slot, kind, &value, TAG_REAL);
  return value;
}

}  // namespace sb
