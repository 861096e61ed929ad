// A received block (READ_REPLY, RECEIVE) into the item tags, and the block's geometry adapted
// to the peer's element size after a QUERY_REPLY.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Byte width of a value descriptor: below 0x0600 1, below 0x0800 2, below 0x0B00 4, 0x0B00 8,
// any other value -1.
int descriptor_width(uint16_t descriptor);

// Writes the items covered by the station's received data block into their tags.
void store_block(Station* station);

// Re-addresses the block's items for the peer's element size (the station's size_class).
void adjust_block_geometry(Station* station);

}  // namespace sb
