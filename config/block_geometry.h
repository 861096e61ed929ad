// Where a station's items lie once the peer's element size is known: the placement that the
// exchange makes after each QUERY_REPLY (adjust_block_geometry), and that the tools make to
// check a configuration against a peer before the task ever runs. One rule for both, so that a
// check that passes means the task places the same elements.
//
// Items are loaded in the configuration's own units: an array record's elements at address,
// address + 1, ..., a BIT record's elements at one address with bit numbers counting up.
// place_block_items starts again from the loaded values (loaded_address, loaded_bit_or_length,
// loaded_descriptor, loaded_addr_span), so any number of placements gives the one for the
// latest size, and then:
//   size 0 (bit-addressed): each continued element takes the next bit address; a TEXT or TIMn
//     element 8 addresses per byte of its length;
//   size S > 0: a BIT whose number passes the element's 8 * S bits (from the bit origin) moves
//     on by whole elements, keeping its number within the element; a continued element wider
//     than S (descriptor_width) moves to base + (address - base) * k, k = its width in elements.
// addr_span is widened so that the last item's whole element lies inside it. Nothing else of
// the block changes (the caller rebuilds whatever depends on the addresses).
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Byte width of a value descriptor: below 0x0600 1, below 0x0800 2, below 0x0B00 4, 0x0B00 8,
// any other value -1.
int descriptor_width(uint16_t descriptor);

// Places the block's items for a peer of `size_class` bytes per element (0 bit-addressed) and
// bit numbers from 1 when `bit_origin1`. A block without items is left as it is.
void place_block_items(StationBlock* block, unsigned size_class, bool bit_origin1);

}  // namespace sb
