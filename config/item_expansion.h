// One item record of an item table expanded into the tag elements of its station: how many
// elements it maps, and for each its BlockItem (address, bit or length, descriptor, time record
// length), its item tag, its text area and its value slot.
//
// A record maps one element for a tag that is not an array element, else `count` elements of
// the array from the named one on (array_remaining bounds the run). The elements take
// consecutive tag indexes; a BIT record's elements share the address and count the bit number
// up, every other record's count the address up. All elements of a record share its conversion
// code and base_address; the first has `continued` 0, the others 1.
//
// Text areas of message-tag items: a TEXT item keeps its configured length (bit_or_length)
// as its capacity; every other code gets MESSAGE_TEXT_AREA characters, because a number, a
// date or a time converted into a message tag is formatted into the item's own text and a
// capacity of bit_or_length (often 0) would lose it.
//
// Value slots are packed in item order, each of value_slot_size(kind) bytes; a message item's
// slot receives {text, capacity, capacity}. Nothing here calls the kernel: the kind comes from
// the caller, the TIMn byte lengths from the layouts the caller hands in.
#pragma once

#include <cstdint>

#include "config/records.h"
#include "config/tagrelay_records.h"

namespace sb {

inline constexpr int EXPAND_OK = 0;
inline constexpr int EXPAND_ARRAY = 1;       // the run leaves its array ("ARRAY")
inline constexpr int EXPAND_CONVERSION = 2;  // conversion code outside 1..31 ("CTCONV")
inline constexpr int EXPAND_NOMEMORY = 3;    // no memory for the arrays or a text ("NOMEMORY")
inline constexpr int EXPAND_TOO_MANY = 4;    // the station would pass STATION_ITEMS_MAX items

// Characters of a message item's text area for every code but TEXT.
inline constexpr uint16_t MESSAGE_TEXT_AREA = 80;

// Items one station may have: callback user words name an item in 16 bits and the kernel's
// list calls take 16-bit counts.
inline constexpr uint32_t STATION_ITEMS_MAX = 0xFFFF;

// A station's value slots: one kernel read of all its item tags gives each slot's offset in 16
// bits, 0xFFFF marking "no slot", so every slot must start below VALUE_SLOTS_LIMIT.
inline constexpr uint32_t VALUE_SLOTS_LIMIT = 0xFFFF;

// Byte length of the TIM0..TIM9 records, index n for TIMn (the layouts' byte_count).
struct TimeRecordLengths {
  uint16_t bytes[10];
};

// The running state of one station's placement while its item tables load.
struct ItemPlacement {
  uint32_t position;      // next item position in the block
  uint32_t value_offset;  // next value slot offset
  uint16_t top;           // highest element address placed so far
};

// Whether the slots placed so far fit: the last one (of `last_slot_size` bytes) starts below
// VALUE_SLOTS_LIMIT. True when nothing is placed.
inline bool value_slots_fit(const ItemPlacement& placement, int last_slot_size) {
  return placement.position == 0 ||
         placement.value_offset - static_cast<uint32_t>(last_slot_size) < VALUE_SLOTS_LIMIT;
}

// The placement that continues after the block's current items (a fresh block: all zero).
ItemPlacement placement_after(const StationBlock& block);

// Number of elements the record maps, into *elements: 1 for a tag that is not an array
// element, else `count` (which may be 0: the record then maps nothing). EXPAND_ARRAY when the
// named element is not in the array, when `count` passes the array's end, or when the run's
// tag indexes would pass 0xFFFF (no array extends beyond its table).
int item_element_count(const ItemRecord& record, uint32_t* elements);

// Makes room for `count` items in the block (its item arrays grow, keeping their contents).
// EXPAND_TOO_MANY above STATION_ITEMS_MAX, EXPAND_NOMEMORY (block unchanged).
int make_item_room(StationBlock* block, uint32_t count);

// The capacity of a message item's text area (0 for other kinds).
uint16_t item_text_capacity(int kind, uint16_t conversion, uint16_t bit_or_length);

// Places the `elements` elements of `record` (kind `kind`, from the record's first tag) at
// placement->position onwards, which the block must have room for, and moves the placement
// on. addr_min and placement->top take in every element's address. EXPAND_CONVERSION (nothing
// placed) for a code outside 1..31; EXPAND_NOMEMORY when a text area cannot be had (the
// elements before it stay placed, the placement is not moved).
int expand_item_record(StationBlock* block, Station* station, const ItemRecord& record,
                       int kind, uint32_t elements, const TimeRecordLengths& time_lengths,
                       ItemPlacement* placement);

// addr_span of elements from addr_min to top (top >= addr_min): top - addr_min + 1, and 0xFFFF
// for the whole address range (65536 does not fit the field, and 0 would read as empty).
uint16_t item_address_span(uint16_t addr_min, uint16_t top);

}  // namespace sb
