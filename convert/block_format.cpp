/*
 * Packs a station's learnt geometry into one flags word, leaving the remaining fields zero.
 */
#include "convert/block_format.h"

namespace sb {

uint16_t learnt_header_flags(const Station& station) {
  uint16_t flags = 0;
  flags = field_put(flags, HF_SIZE_CLASS, station.size_class);
  // The comparison reduces a nonzero flag to 1; a 2 would shift past the one-bit mask and be lost.
  flags = field_put(flags, HF_SWAP, station.swap != 0);
  flags = field_put(flags, HF_LSB_FIRST, station.lsb_first != 0);
  flags = field_put(flags, HF_BIT_ORIGIN1, station.bit_origin1 != 0);
  return flags;
}

}  // namespace sb
