/*
 * Turns one item record into consecutive entries of a station's block. The order of calls matters:
 * first the element count, then room for the new total, then the expansion, which itself does not
 * check that the block's arrays are large enough. An ItemPlacement carries the next position, the
 * next value offset and the highest address from one record to the next, and it can be rebuilt
 * from a block whose items are already filled in.
 */
#include "config/item_expansion.h"

#include "config/array_remaining.h"
#include "config/conversion_code.h"
#include "config/item_descriptor.h"
#include "config/station_table.h"

namespace sb {

// Sums the slot sizes of the items by kind to find the next offset. Each item below item_count
// must already be placed, because make_item_room raises that count before the expansion fills the
// new entries.
ItemPlacement placement_after(const StationBlock& block) {
  ItemPlacement placement{};
  placement.position = block.item_count;
  for (uint32_t i = 0; i < block.item_count; ++i) {
    const BlockItem& item = block.items[i];
    placement.value_offset += static_cast<uint32_t>(value_slot_size(item.kind));
    if (item.address > placement.top) placement.top = item.address;
  }
  return placement;
}

int item_element_count(const ItemRecord& record, uint32_t* elements) {
  const uint32_t remaining = array_remaining(record.tag_name, record.dims);
  uint32_t n = 0;
  if (remaining == 0) return EXPAND_ARRAY;
  if (remaining == 1) {
    n = 1;  // a tag that is not an array, or the array's last element: whatever the count
  } else {
    if (record.count > remaining) return EXPAND_ARRAY;
    n = record.count;
  }
  // The run's last tag index is index + n - 1, added in 32 bits so that it cannot wrap: from
  // 0xFFFE, n = 2 ends at 0xFFFF and passes, n = 3 fails. A count of 0 is left out because n - 1
  // would wrap.
  if (n != 0 && uint32_t{record.tag.index} + (n - 1) > 0xFFFF) return EXPAND_ARRAY;
  *elements = n;
  return EXPAND_OK;
}

int make_item_room(StationBlock* block, uint32_t count) {
  if (count > STATION_ITEMS_MAX) return EXPAND_TOO_MANY;
  const int grown = station_block_grow_items(block, count);
  return grown == RECORDS_NOMEMORY ? EXPAND_NOMEMORY : EXPAND_OK;
}

uint16_t item_text_capacity(int kind, uint16_t conversion, uint16_t bit_or_length) {
  if (kind != TAG_MESSAGE) return 0;
  return conversion == TEXT ? bit_or_length : MESSAGE_TEXT_AREA;
}

int expand_item_record(StationBlock* block, Station* station, const ItemRecord& record,
                       int kind, uint32_t elements, const TimeRecordLengths& time_lengths,
                       ItemPlacement* placement) {
  if (elements == 0) return EXPAND_OK;
  if (!conversion_code_valid(record.conversion)) return EXPAND_CONVERSION;
  // A time record's length is its layout's, whatever the record says.
  uint16_t bit_or_length = record.bit_or_length;
  if (is_time_record_code(record.conversion)) {
    bit_or_length = time_lengths.bytes[time_layout_of(record.conversion)];
  }
  const uint16_t capacity = item_text_capacity(kind, record.conversion, bit_or_length);

  // Works on a copy, so a failed text request leaves the caller's placement as it was.
  ItemPlacement next = *placement;
  TagRef tag = record.tag;
  uint16_t address = record.address;
  for (uint32_t e = 0; e < elements; ++e) {
    const uint32_t p = next.position;
    BlockItem& item = block->items[p];
    block->item_tags[p] = tag;
    item.station = station;
    item.kind = static_cast<uint16_t>(kind);
    item.address = address;
    item.bit_or_length = bit_or_length;
    item.conversion = record.conversion;
    // Computed anew for each element because a BIT descriptor contains the bit number: bits 3, 4
    // and 5 give 0x103, 0x104 and 0x105.
    item.descriptor = item_descriptor(record.conversion, bit_or_length);
    item.base_address = record.address;
    item.continued = e == 0 ? 0 : 1;
    item.loaded_address = item.address;
    item.loaded_bit_or_length = item.bit_or_length;
    item.loaded_descriptor = item.descriptor;
    if (address < block->addr_min) block->addr_min = address;
    if (address > next.top) next.top = address;

    block->value_offsets[p] = static_cast<uint16_t>(next.value_offset);
    if (kind == TAG_MESSAGE) {
      if (block_item_obtain_text(&item, capacity) == RECORDS_NOMEMORY) return EXPAND_NOMEMORY;
      // Has to follow the text request, since the slot stores the text pointer. Slots of other
      // kinds are not written here.
      message_slot_put(block->values + next.value_offset, {item.text, capacity, capacity});
    }
    next.value_offset += static_cast<uint32_t>(value_slot_size(kind));
    ++next.position;

    // The next element: the next tag index; the next bit of the same element for BIT, else
    // the next element address.
    ++tag.index;
    if (record.conversion == BIT) {
      ++bit_or_length;
    } else {
      ++address;
    }
  }
  *placement = next;
  return EXPAND_OK;
}

uint16_t item_address_span(uint16_t addr_min, uint16_t top) {
  const uint32_t span = uint32_t{top} - addr_min + 1;
  return span > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(span);
}

}  // namespace sb
