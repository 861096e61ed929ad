// The conversion plan of a station block: its items grouped once into runs, so that a whole
// block converts with one loop per run instead of one dispatch per item.
//
// A fast run is a stretch of consecutive items (table order) of one station with the same
// conversion code and tag kind, addresses a fixed step apart (0 or more) and value slots a
// fixed step apart, and the same bit_or_length where the code uses it (SIGNED_FIELD; BIT on
// element blocks). Its loop is compiled for that code, byte order and kind (the code's
// intermediate kind, stored straight, or any other kind through the grid) and calls the same
// per-code rule as block_to_tag and tag_to_block (decode_value, encode_value, the bit
// readers). Fast codes are the fixed-width codes of code_shape.h on any size class, and BIT on
// size classes 0, 1, 2 and 4. Every other item (TEXT, SECS1970, TIM0..TIM9, BIT without bits,
// a kind outside 0..4, an item of another station) is a stretch of its own that goes through
// block_to_tag or tag_to_block item by item, in the same pass and in table order.
//
// A dense run is a fast run of the code's own kind whose elements lie back to back (address
// step x size class = the code's width; for BIT, consecutive bits of a bit-addressed block) and
// whose slots too (value step = the kind's slot size), the common layout of a block. Its loop
// knows both steps when it is compiled, so it is a plain strided loop around the same rule,
// which the compiler vectorises where the rule allows; BIT converts a whole byte's eight items
// at a time. Dense or not, a run gives the same bytes.
//
// The plan is built for one element format (the block's header_flags at the time). It is to be
// rebuilt when the block's items, their value offsets or the element format change; an
// execution whose station's current header_flags differ from the plan's converts item by item
// instead, so a stale plan never gives another result, only a slower one.
//
// Placement, for both directions. The items taken are those whose address lies in
// [first, first + count); an item's element lies at (address - first) x size class bytes from
// `data`, (address - first) / 8 in a bit-addressed block (the size class of the current
// header_flags of the station of the block's first item), and its slot at
// values + value_offsets[i]. `room` is the number of bytes at `data`: an item whose element
// starts at or beyond it converts with no room at all. The result is, byte for byte, what
// block_to_tag (tag_to_block) gives called item by item in table order with the element at
// that offset and room - offset bytes of room (0 when the offset is room or more).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/records.h"

namespace sb {

struct PlanPass;
struct PlanRun;

// One stretch of items: a fast run, or items converted one at a time (read/write null).
struct PlanRun {
  uint32_t first_item;    // index of the stretch's first item in the block's items
  uint32_t item_count;
  uint16_t address;       // fast run: the first item's address,
  uint16_t address_step;  // and the step from one item's address to the next
  uint32_t value_offset;  // fast run: the first item's value offset,
  uint32_t value_step;    // and the step from one item's offset to the next
  uint8_t width;          // fast run: bytes of each item's element
  bool dense;             // fast run of the code's own kind, elements and slots back to back
  // The run's loop over its items from..to-1 (null: item by item).
  void (*read)(const PlanPass& pass, const PlanRun& run, uint32_t from, uint32_t to);
  void (*write)(const PlanPass& pass, const PlanRun& run, uint32_t from, uint32_t to);
};

struct ConversionPlan {
  const Station* station;  // the station of the block's first item
  uint16_t header_flags;   // the element format the runs were chosen for
  uint32_t item_count;     // items of the block when it was built
  uint32_t run_count;
  PlanRun* runs;           // run_count stretches covering items 0..item_count-1 in order
};

// Results of the executions.
inline constexpr int PLAN_RUNS = 0;          // converted by the plan's runs
inline constexpr int PLAN_ITEM_BY_ITEM = 1;  // no plan, or a stale one: converted item by item

// Builds the plan of `block` for the element format `header_flags` (normally
// block_flags_of(station) once the peer's geometry is known). The plan and its runs are
// obtained through the memory seam (two requests). Result: the plan (a block without items has
// one without runs), or null when memory is not available, in which case nothing is left
// obtained. A null plan is a valid argument to the executions: they then convert item by item.
ConversionPlan* plan_build(const StationBlock& block, uint16_t header_flags);

// Releases a plan of plan_build; null is ignored.
void plan_free(ConversionPlan* plan);

// Received block: converts the items of `block` whose address lies in [first, first + count)
// from `data` (`room` bytes) into their slots at values + value_offsets[i], as block_to_tag
// does item by item (placement above). Only those slots (and the text buffers of message
// items) are written. Result PLAN_RUNS, or PLAN_ITEM_BY_ITEM when `plan` is null or does not
// match the block (item count) or the current header_flags of its station.
int plan_block_to_tags(const ConversionPlan* plan, const StationBlock& block,
                       const unsigned char* data, std::size_t room, uint16_t first,
                       uint32_t count, unsigned char* values);

// Block being built: encodes the items of `block` whose address lies in [first, first + count)
// from their slots at values + value_offsets[i] into `data` (`room` bytes), as tag_to_block
// does item by item in table order (so where two items share bytes, the later one's stay).
// Nothing outside the items' elements is written. Results as for plan_block_to_tags.
int plan_tags_to_block(const ConversionPlan* plan, const StationBlock& block,
                       const unsigned char* values, unsigned char* data, std::size_t room,
                       uint16_t first, uint32_t count);

}  // namespace sb
