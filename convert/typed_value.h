// Typed single values: a tag value placed as a plain integer or IEEE double of the block's
// element size, with no device formatting, for single-item writes whose block carries a value
// descriptor (the exchange decides when).
//
//   codes                        kind     size 1      size 2       size 4         size 8
//   BIT                          digital  low 8 bits  16-bit       sign-extended  as double
//   BYTE_LO, BYTE_HI, SBYTE      analog   -1          16-bit       -1             -1
//   WORD, WORD14, SIGNED_FIELD   analog   -1          -1           sign-extended  as double
//   LONG, LONG_WS                long     -1          -1           -1             as double
//   REAL64, REAL32, REAL32_WS    real     -1          -1           -1             the double
//   EMREAL                       real     -1          -1           -1             pattern (u32)
//   BCD4, BCD4_ALT               analog   -1          -1           BCD word, s16  same, double
//   DECADE                       analog   -1          -1           code word      same, double
//   BCD2                         analog   -1          BCD byte     -1             -1
//   SECS1970                     long     -1          -1           -1             + 315532800
//   TEXT, FIX14, BCD8, TIM0..9            -1          -1           -1             -1
//
// The value goes through convert_tag_value into the kind of its row first. The decade code
// word (0..0xC000) is an unsigned number; the BCD word is sign-extended from 16 bits, so 9999
// gives 0xFFFF9999. SECS1970 adds the offset without wrapping (a long of -1 gives 315532799).
// The bytes are little-endian, the byte order of the platform's hosts, which is what the
// block's cleared swap flag declares.
#pragma once

#include <cstddef>

#include "config/records.h"

namespace sb {

// Writes the typed value of `item` from the tag value slot `value` into `out` (the block's
// element size class: 1, 2, 4 or 8 bytes; `room` bytes may be written). Result 0 when placed;
// -1, with nothing written, when the code or the element size does not allow a typed value,
// the size does not fit in `room`, or an argument is missing.
int tag_to_typed_value(unsigned char* out, std::size_t room, const void* value,
                       const BlockItem& item);

}  // namespace sb
