// Tag-to-block conversion: the value of one item's tag becomes the raw device data of its
// element in an outgoing data block, the mirror of block_to_tag.
//
// Two stages: convert_tag_value turns the tag's value into the code's intermediate kind (TEXT,
// and SECS1970 and TIM0..TIM9 on message tags, take the tag's text instead), and the code's
// encoder writes the element in the block's element format (block_format.h: the header_flags
// of the block that the item's station is building).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/code_shape.h"
#include "convert/element_encoding.h"

namespace sb {

// Writes the element of `item` at `element` from the tag value slot `value` (for a message tag
// the slot names the text and its length). `room` is the number of bytes from `element` to the
// end of the block's buffer: nothing beyond it is written, and an item whose bytes do not all
// lie within it writes nothing.
//
// No result. Only the element's own bytes are written (1, 2, 4 or 8 by code; bit_or_length or
// whole elements for TEXT and TIM0..TIM9); a byte or bit writer leaves the rest of its element
// unchanged. Nothing is written, and the reason is reported where it says so, for:
// - BIT on a size class without bits (3, 5..15): silently;
// - TEXT on a tag that is not a message tag; a TIM record shorter than one element;
// - TEXT and TIM0..TIM9 on size class 3 or 5..15 without swap: status "IMX_BOUND" (2; station
//   name, size class); no memory for a TIM record: status "NOMEMORY" (2);
// - a code outside 1..31, a tag kind outside 0..4, a null pointer or an item without station.
// No value is rejected: out-of-range values are cut to their low bits or digits, saturated
// (FIX14), rounded (REAL32) or wrapped (EMREAL exponent).
inline void tag_to_block(unsigned char* element, std::size_t room, const void* value,
                         const BlockItem& item);

// ---- The dispatch, inline: one switch on the code, as in block_to_tag -------------------------

inline void tag_to_block(unsigned char* element, std::size_t room, const void* value,
                         const BlockItem& item) {
  using namespace encoding;
  if (element == nullptr || value == nullptr || item.station == nullptr) return;
  if (item.kind > TAG_LONG) return;
  const uint16_t flags = block_flags_of(*item.station);
  switch (item.conversion) {
#define SB_ENCODE_CASE(code)                                  \
  case code:                                                  \
    encode_element<code>(element, room, value, item, flags);  \
    return;
    SB_ENCODE_CASE(BIT) SB_ENCODE_CASE(TEXT) SB_ENCODE_CASE(SECS1970)
    SB_FOR_EACH_FIXED_CODE(SB_ENCODE_CASE)
#undef SB_ENCODE_CASE
    default:  // TIM0..TIM9 share one encoder; codes outside 1..31 write nothing
      if (is_time_record_code(item.conversion)) {
        encode_element<TIM0>(element, room, value, item, flags);
      }
      return;
  }
}

}  // namespace sb
