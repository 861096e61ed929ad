// The element format of the block that an item's station holds at the time of a conversion:
// the received block in block_to_tag, the block being built in tag_to_block.
//
// It is the header_flags of the data block that the station's envelope points to, so that a
// caller who changes the header (a single-item write clears `swap`, for instance) converts
// with what the header says. A station whose envelope holds no data block yet uses the
// geometry learnt from its peer's QUERY_REPLY, the values its header would carry.
//
// The flags are read once per item; codes that need only the swap flag test that bit, and
// only BIT, TEXT and TIM0..TIM9 unpack the whole ElementFormat.
#pragma once

#include <cstdint>

#include "config/records.h"
#include "convert/block_header.h"
#include "convert/element_access.h"
#include "platform/bytes/endian.h"

namespace sb {

// header_flags built from the station's learnt geometry.
uint16_t learnt_header_flags(const Station& station);

inline uint16_t block_flags_of(const Station& station) {
  if (station.envelope.data == nullptr) return learnt_header_flags(station);
  return get_le16(static_cast<const unsigned char*>(station.envelope.data) + HEADER_FLAGS_OFFSET);
}

inline bool swap_of(uint16_t flags) { return field_get(flags, HF_SWAP) != 0; }

inline ElementFormat element_format_of(uint16_t flags) {
  return {static_cast<uint8_t>(field_get(flags, HF_SIZE_CLASS)), swap_of(flags),
          field_get(flags, HF_LSB_FIRST) != 0, field_get(flags, HF_BIT_ORIGIN1) != 0};
}

inline ElementFormat element_format_of(const Station& station) {
  return element_format_of(block_flags_of(station));
}

}  // namespace sb
