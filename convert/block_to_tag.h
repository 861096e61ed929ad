// Block-to-tag conversion: the raw device data of one item's element in a received data block
// becomes the value of the item's tag.
//
// Two stages: the item's ConversionCode decodes the element into a value of one tag kind (the
// intermediate kind: digital for BIT, long for LONG, real for REAL32, ...), and
// convert_tag_value turns that into the item's own kind. Where the intermediate kind is the
// item's own kind, the grid's cell is a plain copy and the value goes straight into the slot.
//
// The element format (size class, swap, LSB-first, bit origin) is the header_flags of the
// block that the item's station holds (block_format.h); bit positions in bit-addressed blocks
// count from the station's `start`. Only BIT, TEXT and TIM0..TIM9 depend on the size class;
// every other code reads its own width (1, 2, 4 or 8 bytes) at the element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/code_shape.h"
#include "convert/element_decoding.h"

namespace sb {

// Converts the element of `item` at `element` into the item's value slot `value`
// (value_slot_size(item.kind) bytes; nothing else is written). `room` is the number of bytes
// from `element` to the end of the received data: nothing beyond it is read, and an item whose
// bytes do not all lie within it yields no value.
//
// No result. The slot keeps its previous contents when the conversion yields no value:
// - BIT on a size class without bits (3, 5..15): status "IMX_BOUND" (2; station name, class);
// - TEXT on a tag that is not a message tag; a TIM record shorter than one element;
// - no memory for a TIM record's temporary copy: status "NOMEMORY" (2);
// - a code outside 1..31, a null pointer or an item without station.
//
// Message tags. Every text goes into the item's own text buffer (text_capacity + 1 bytes),
// never past it, and the slot receives {text, text_capacity, length}; a number converted into
// a message tag is formatted there too, so every item of a block has its own text area that
// lives as long as the item. TEXT copies up to bit_or_length bytes (stopping at a zero byte and
// zero-filling the rest), cut at text_capacity, and the length is bit_or_length cut at
// text_capacity; when the copy fails (size class 3 or 5..15 without swap: "IMX_BOUND"; no
// memory: "NOMEMORY"; bytes beyond `room`) the buffer keeps its previous text and the slot
// still receives it. SECS1970 and TIM0..TIM9 give the formatted date and time.
inline void block_to_tag(void* value, const unsigned char* element, std::size_t room,
                         const BlockItem& item);

// ---- The dispatch, inline -----------------------------------------------------------------------
//
// The routine of an item is chosen once per call by one switch on its code, inline so that it
// becomes a jump table in the caller's loop; each case is that code's decode_element, where the
// byte order and the kind are the only decisions left, each one instruction or a predicted
// branch.

inline void block_to_tag(void* value, const unsigned char* element, std::size_t room,
                         const BlockItem& item) {
  using namespace decoding;
  if (value == nullptr || element == nullptr || item.station == nullptr) return;
  const uint16_t flags = block_flags_of(*item.station);
  switch (item.conversion) {
#define SB_DECODE_CASE(code)                                  \
  case code:                                                  \
    decode_element<code>(value, element, room, item, flags);  \
    return;
    SB_DECODE_CASE(BIT) SB_DECODE_CASE(TEXT) SB_DECODE_CASE(SECS1970)
    SB_FOR_EACH_FIXED_CODE(SB_DECODE_CASE)
#undef SB_DECODE_CASE
    default:  // TIM0..TIM9 share one decoder; codes outside 1..31 give nothing
      if (is_time_record_code(item.conversion)) {
        decode_element<TIM0>(value, element, room, item, flags);
      }
      return;
  }
}

}  // namespace sb
