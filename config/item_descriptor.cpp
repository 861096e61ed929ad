/*
 * Maps a conversion code to its descriptor word with a switch, and sizes the time record codes by
 * byte length in the ladder below it.
 */
#include "config/item_descriptor.h"

#include "config/conversion_code.h"

namespace sb {

uint16_t item_descriptor(uint16_t conversion, uint16_t bit_or_length) {
  switch (conversion) {
    case BIT:
      return static_cast<uint16_t>(0x100 + bit_or_length);
    case BYTE_LO:
    case SBYTE:
    case BCD2:
      return 0x400;
    case BYTE_HI:
      return 0x408;
    case WORD:
    case FIX14:
      return 0x600;
    case LONG:
    case REAL32:
    case EMREAL:
    case LONG_WS:
    case REAL32_WS:
    case BCD8:
    case SECS1970:
      return 0x800;
    case REAL64:
      return 0xB00;
    case TEXT:
      return 0xC80;
    case BCD4:
    case BCD4_ALT:
      return 0x780;
    case DECADE:
    case WORD14:
    case SIGNED_FIELD:
      return 0;
    default:
      break;
  }
  // Code 0 and codes above 31 fall through to here along with TIM0..TIM9, so they must be turned
  // away before the length ladder.
  if (!is_time_record_code(conversion)) return 0;
  if (bit_or_length <= 2) return 0x400;
  if (bit_or_length <= 4) return 0x600;
  if (bit_or_length <= 8) return 0x800;
  return 0xB00;
}

}  // namespace sb
