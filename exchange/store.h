// A received block (READ_REPLY, RECEIVE) into the item tags, and the block's geometry adapted
// to the peer's element size after a QUERY_REPLY.
//
// store_block reads the station's data block as take_message leaves it: the header and the
// envelope's `length`, the bytes that arrived (bounded by the block's capacity). An item is
// written when its address lies in the header's window [base, base + count) (base = the
// header's start with addressing 1, else 0), its whole element lies inside the payload bytes
// received, and its conversion gives it a value; every other item keeps its tag's value.
// Items with a pending single-item write (write modes only) keep theirs too and are marked
// changed again. The values convert through the block's conversion plan into each item's slot
// at values + value_offsets[i] (which must be the packed offsets of all items, as loading
// takes them from MV_TAG_TYPE), the written ones are packed in list order and go out with one
// MV_WRITE; message slots are put back afterwards. In a bit-addressed block each item reads
// the bit at its own address: bit (address - base) modulo 8 of byte (address - base) / 8.
// Failures post a status and never stop the task: "NOMEMORY" (nothing stored), "MV_GET_CHG"
// (nothing stored), "MV_SET_CHG", "MV_WRITE" ("tags"; nothing stored), "MV_CLEAR_CHG" ("tags").
// The result is the transfer's completion value: 0 when the covered items were stored (also
// when none was covered, and after a failed MV_SET_CHG or MV_CLEAR_CHG, which leave the values
// stored), EXCH_E_NOMEMORY (2) when memory was short, the kernel's code + 400 when MV_GET_CHG
// or MV_WRITE failed, so that a reply that was not stored is never reported as a success.
//
// adjust_block_geometry places every item again from its loaded address, bit number and
// descriptor (and addr_span from loaded_addr_span) for the station's size_class
// (place_block_items, config/block_geometry.h, the rule the tools check with), so any
// number of query replies gives one adjustment for the latest size, then rebuilds the block's
// plan (null when memory runs out: the conversions then go item by item).
#pragma once

#include <cstdint>

#include "config/block_geometry.h"  // descriptor_width, the placement rule
#include "config/records.h"

namespace sb {

// Writes the items covered by the station's received data block into their tags. The
// completion value (above).
int store_block(Station* station);

// Re-addresses the block's items for the peer's element size (the station's size_class).
void adjust_block_geometry(Station* station);

}  // namespace sb
