/*
 * Writes a tag value in the native form of a block element: a little-endian integer for sizes 1, 2
 * and 4, a double for size 8. tag_to_typed_value checks the arguments and takes the size from the
 * station's element format; typed_value then reads the value as the conversion asks and passes it
 * to put_integer, put_real or put_wide. A result of 0 means that the bytes were written. NOT_TYPED
 * means that out was not touched, be it for the arguments or because the conversion has no form of
 * that size.
 */
#include "convert/typed_value.h"

#include "config/conversion_code.h"
#include "convert/block_format.h"
#include "convert/block_to_tag.h"
#include "convert/emreal.h"
#include "convert/item_text.h"
#include "convert/number_formats.h"
#include "convert/tag_value_grid.h"
#include "platform/bytes/endian.h"

namespace sb {
namespace {

constexpr int NOT_TYPED = -1;

// The native value forms, one per size.
int put_integer(unsigned char* out, unsigned size, int64_t value) {
  // The casts keep the low bytes: -2 becomes FE, FE FF or FE FF FF FF. Size 8 is left out because
  // eight bytes mean a double here.
  switch (size) {
    case 1: out[0] = static_cast<unsigned char>(value); return 0;
    case 2: put_le16(out, static_cast<uint16_t>(value)); return 0;
    case 4: put_le32(out, static_cast<uint32_t>(value)); return 0;
    default: return NOT_TYPED;
  }
}
int put_real(unsigned char* out, unsigned size, double value) {
  if (size != 8) return NOT_TYPED;
  put_le64(out, double_to_bits(value));
  return 0;
}
// Sizes 4 and 8 of the analog-like rows: the 32-bit integer or the same as a double.
int put_wide(unsigned char* out, unsigned size, int64_t value) {
  // Sizes 1 and 2 go on to put_real, which refuses them.
  if (size == 4) return put_integer(out, size, value);
  return put_real(out, size, static_cast<double>(value));
}

int typed_value(unsigned char* out, unsigned size, const void* value, const BlockItem& item) {
  const int kind = item.kind;
  switch (item.conversion) {
    case BIT: {
      // BIT is the one conversion with a form for all four sizes.
      const int16_t digital = value_as_short(value, kind, TAG_DIGITAL);
      return size == 8 ? put_real(out, size, digital) : put_integer(out, size, digital);
    }
    case BYTE_LO:
    case BYTE_HI:
    case SBYTE:
      return size == 2 ? put_integer(out, size, value_as_short(value, kind, TAG_ANALOG))
                       : NOT_TYPED;
    case WORD:
    case WORD14:
    case SIGNED_FIELD:
      return put_wide(out, size, value_as_short(value, kind, TAG_ANALOG));
    case LONG:
    case LONG_WS:
      // Size 8 only: put_real turns down a four-byte element even though the value read is a long.
      return put_real(out, size, value_as_long(value, kind));
    case REAL64:
    case REAL32:
    case REAL32_WS:
      return put_real(out, size, value_as_real(value, kind));
    case EMREAL:
      return put_real(out, size, double_to_emreal(value_as_real(value, kind)));
    case BCD4:
    case BCD4_ALT: {
      const auto analog = static_cast<uint16_t>(value_as_short(value, kind, TAG_ANALOG));
      // The code is taken as a signed 16-bit number, so 0x1234 goes out as 4660 but 0x9000 as
      // -28672, in size 4 and size 8 alike.
      return put_wide(out, size, static_cast<int16_t>(bcd_encode(analog, 4)));
    }
    case DECADE:
      return put_wide(out, size, decade_encode(value_as_short(value, kind, TAG_ANALOG)));
    case BCD2: {
      const auto analog = static_cast<uint16_t>(value_as_short(value, kind, TAG_ANALOG));
      return size == 2 ? put_integer(out, size, bcd_encode(analog, 2)) : NOT_TYPED;
    }
    case SECS1970: {
      // Held in 64 bits so that adding the offset below cannot overflow a 32-bit count.
      const int64_t seconds = kind == TAG_MESSAGE ? int64_t{date_time_of_text(value)}
                                                  : int64_t{value_as_long(value, kind)};
      return put_real(out, size, static_cast<double>(seconds + SECONDS_1970_TO_1980));
    }
    default:  // TEXT, FIX14, BCD8, TIM0..TIM9
      return NOT_TYPED;
  }
}

}  // namespace

int tag_to_typed_value(unsigned char* out, std::size_t room, const void* value,
                       const BlockItem& item) {
  // station has to be tested here because the element size is read through it below.
  if (out == nullptr || value == nullptr || item.station == nullptr) return NOT_TYPED;
  if (item.kind > TAG_LONG) return NOT_TYPED;
  const unsigned size = element_format_of(*item.station).size_class;
  if (size != 1 && size != 2 && size != 4 && size != 8) return NOT_TYPED;
  // The put functions do not know the room, so this has to come before any byte is written.
  if (size > room) return NOT_TYPED;
  return typed_value(out, size, value, item);
}

}  // namespace sb
