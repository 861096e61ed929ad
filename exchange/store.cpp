#include "exchange/store.h"

#include <algorithm>
#include <cstring>

#include "config/block_geometry.h"
#include "config/conversion_code.h"
#include "convert/block_format.h"
#include "convert/code_shape.h"
#include "convert/conversion_plan.h"
#include "dispatch/change_cycle.h"
#include "exchange/message_layout.h"
#include "platform/memory/memory.h"
#include "runtime/status.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

int kernel_code() {
  return MV_GET_ERRNO(g_task.task_id) + STATUS_KERNEL_BASE;
}

// ---- store_block ----------------------------------------------------------------------------

// Bytes from an item's element that its conversion reads in this format, or -1 when the
// conversion gives the item no value at all (its slot would keep whatever it held, so the
// item is not written): BIT without bits, TEXT on a tag that is not a message tag or on a size
// class without a text rule, a TIM record shorter than one element, an unknown code or kind.
inline long stored_extent(const BlockItem& item, const ElementFormat& format) {
  if (item.kind > TAG_LONG) return -1;
  const uint16_t code = item.conversion;
  // The fixed-width codes first: most items of a block are of one of them.
  if (const uint8_t width = code_shape(code).width; width != 0) return width;
  if (code == BIT) {
    const uint8_t width = select_bit(format, 0, 0, 0).width;
    return width == 0 ? -1 : width;
  }
  if (code == TEXT) {
    if (item.kind != TAG_MESSAGE) return -1;
    const unsigned size = format.size_class;
    if (format.swap || size <= 1) return item.bit_or_length;
    if (size == 2 || size == 4) return static_cast<long>(whole_elements(item.bit_or_length, size));
    return -1;
  }
  if (code == SECS1970) return 4;
  if (is_time_record_code(code)) {
    const std::size_t bytes = time_record_bytes(format, item.bit_or_length);
    return bytes == 0 ? -1 : static_cast<long>(bytes);
  }
  return -1;
}

// Bytes of a value slot by tag kind (value_slot_size without the call: once per item).
constexpr std::size_t SLOT_SIZES[] = {2, 2, 8, MESSAGE_SLOT_SIZE, 4};

// What the received block holds, read once from the envelope and its header. `room` counts
// the payload bytes actually received, whatever the header's count claims.
struct Received {
  const unsigned char* payload;
  std::size_t room;
  uint16_t start;
  uint16_t count;
  uint16_t base;   // the block's first address in item addresses
  uint32_t end;    // past the last address the header announces
  uint32_t scale;  // element offset = ((address - base) x scale) >> shift
  uint32_t shift;
  ElementFormat format;
};

bool read_received(const Station& station, const StationBlock& block, Received& r) {
  const auto* data = static_cast<const unsigned char*>(station.envelope.data);
  std::size_t length = station.envelope.length;
  if (station.envelope.capacity != 0) {
    length = std::min<std::size_t>(length, station.envelope.capacity);
  }
  // Without a whole header the words in the buffer belong to another message.
  if (data == nullptr || length < BLOCK_HEADER_SIZE) return false;
  r.payload = data + PAYLOAD_OFFSET;
  r.room = length - BLOCK_HEADER_SIZE;
  r.start = get_header_start(data);
  r.count = get_header_count(data);
  r.base = block.addressing == 1 ? r.start : 0;
  r.end = uint32_t{r.base} + r.count;
  r.format = element_format_of(get_header_flags(data));
  r.scale = r.format.size_class == 0 ? 1 : r.format.size_class;
  r.shift = r.format.size_class == 0 ? 3 : 0;
  return true;
}

// Whether an item is written by this store: in the window [base, base + count) of the header,
// with its whole element inside the bytes received, and with a value from its conversion.
inline bool covered(const BlockItem& item, const Received& r) {
  if (item.address < r.base || item.address >= r.end) return false;
  const long extent = stored_extent(item, r.format);
  if (extent < 0) return false;
  const std::size_t offset = (uint32_t(item.address - r.base) * r.scale) >> r.shift;
  return offset + static_cast<std::size_t>(extent) <= r.room;
}

// The items' values converted into their own slots (values + value_offsets[i]) through the
// block's plan, which converts item by item when it is stale; a plan stale for the element
// format is rebuilt for the next block. Result: the plan's PLAN_RUNS or PLAN_ITEM_BY_ITEM.
int convert_block(Station& station, StationBlock& block, const Received& r) {
  // In a bit-addressed block the bit within the byte is counted from the same first address
  // as the byte, so that every item reads the bit at its own address in the received block.
  const uint16_t learnt_start = station.start;
  if (r.format.size_class == 0) station.start = r.base;
  const int how =
      plan_block_to_tags(block.plan, block, r.payload, r.room, r.base, r.count, block.values);
  station.start = learnt_start;
  if (how == PLAN_ITEM_BY_ITEM && block.plan != nullptr) {
    plan_free(block.plan);
    block.plan = plan_build(block, block_flags_of(station));
  }
  return how;
}

// The list of covered items' tags being built in table order. While it is exactly the items
// from the first on (every item so far covered), it is not copied: the kernel write then takes
// the block's own item_tags.
struct Listing {
  TagRef* tags;             // the list once it differs from the head of item_tags
  const TagRef* item_tags;  // the block's tags in table order
  uint16_t listed;
  bool in_place;  // the list is item_tags[0..listed)
};

// Appends the tags of items first..first+n-1.
void list_items(Listing& l, uint32_t first, uint32_t n) {
  if (l.in_place && first == l.listed) {
    l.listed = static_cast<uint16_t>(l.listed + n);
    return;
  }
  if (l.in_place) {
    std::memcpy(l.tags, l.item_tags, l.listed * sizeof(TagRef));
    l.in_place = false;
  }
  std::memcpy(l.tags + l.listed, l.item_tags + first, n * sizeof(TagRef));
  l.listed = static_cast<uint16_t>(l.listed + n);
}

const TagRef* listed_tags(const Listing& l) {
  return l.in_place ? l.item_tags : l.tags;
}

// What the packing of covered slots has reached: the next packed offset and whether any slot
// moved (then message slots are put back after the write).
struct Packing {
  std::size_t packed;
  bool moved;
};

// Moves n slots of `size` bytes each, back to back from `at`, to the packed end. Slots only
// move towards the start of the area (value_offsets are the packed offsets of all items), so in
// table order no slot is overwritten before it moved.
void pack_slots(unsigned char* values, Packing& p, std::size_t at, std::size_t bytes) {
  if (at != p.packed) {
    std::memmove(values + p.packed, values + at, bytes);
    p.moved = true;
  }
  p.packed += bytes;
}

// One item: listed and its slot packed when it is covered and has no pending change.
void list_item(const StationBlock& block, const Received& r, const uint16_t* pending, uint32_t i,
               Listing& l, Packing& p) {
  const BlockItem& item = block.items[i];
  if ((pending != nullptr && pending[i] != 0) || !covered(item, r)) return;
  pack_slots(block.values, p, block.value_offsets[i], SLOT_SIZES[item.kind]);  // kind 0..4
  list_items(l, i, 1);
}

// A fast run of the plan holds items of one code and kind at addresses a fixed step apart, so
// the ones `covered` takes are one stretch of it, found from its ends instead of item by item:
// [*from, *to) counted in the run's first n items. False when the run's ends do not lie where
// the items are (then the caller goes item by item).
bool covered_stretch(const StationBlock& block, const PlanRun& run, uint32_t n, const Received& r,
                     uint32_t* from, uint32_t* to) {
  const BlockItem& head = block.items[run.first_item];
  const uint64_t a0 = head.address;
  const uint64_t step = run.address_step;
  if (a0 != run.address || block.items[run.first_item + n - 1].address != a0 + (n - 1) * step) {
    return false;
  }
  *from = 0;
  *to = 0;
  const long extent = stored_extent(head, r.format);
  if (extent < 0 || r.room < static_cast<std::size_t>(extent) || r.end <= r.base) return true;
  // Covered: base <= address < end, and ((address - base) x scale) >> shift + extent <= room,
  // that is address - base <= ((room - extent + 1) << shift) - 1) / scale.
  const uint64_t reach = ((uint64_t{r.room - static_cast<std::size_t>(extent)} + 1) << r.shift) - 1;
  const uint64_t lo = r.base;
  const uint64_t hi = std::min<uint64_t>(uint64_t{r.end} - 1, lo + reach / r.scale);
  if (step == 0) {
    if (a0 >= lo && a0 <= hi) *to = n;
    return true;
  }
  if (a0 > hi) return true;
  const uint64_t first = a0 >= lo ? 0 : (lo - a0 + step - 1) / step;
  const uint64_t last = std::min<uint64_t>(n, (hi - a0) / step + 1);
  if (first < last) {
    *from = static_cast<uint32_t>(first);
    *to = static_cast<uint32_t>(last);
  }
  return true;
}

// The covered items of the first `count` items listed and packed through the runs of the plan
// that has just converted them: per fast run one stretch, item by item elsewhere.
void list_by_runs(const StationBlock& block, const ConversionPlan& plan, const Received& r,
                  const uint16_t* pending, uint16_t count, Listing& l, Packing& p) {
  for (uint32_t k = 0; k < plan.run_count; ++k) {
    const PlanRun& run = plan.runs[k];
    if (run.first_item >= count) break;
    const uint32_t n = std::min<uint32_t>(run.item_count, count - run.first_item);
    uint32_t from = 0, to = 0;
    if (n == 0) continue;
    if (run.read == nullptr || !covered_stretch(block, run, n, r, &from, &to)) {
      for (uint32_t i = run.first_item; i < run.first_item + n; ++i) {
        list_item(block, r, pending, i, l, p);
      }
      continue;
    }
    const uint32_t first = run.first_item + from;
    const std::size_t size = SLOT_SIZES[block.items[run.first_item].kind];  // fast: kind 0..4
    if (pending != nullptr || run.value_step != size) {
      for (uint32_t i = first; i < run.first_item + to; ++i) {
        if (pending != nullptr && pending[i] != 0) continue;
        pack_slots(block.values, p, block.value_offsets[i], size);
        list_items(l, i, 1);
      }
      continue;
    }
    // Slots back to back: the stretch moves (if at all) in one piece.
    pack_slots(block.values, p, block.value_offsets[first], (to - from) * size);
    list_items(l, first, to - from);
  }
}

// Message slots point at their items' text buffers; after the value area served as a packed
// list they are put back, so that the next read of all item tags has its text areas.
void restore_message_slots(const StationBlock& block) {
  for (uint32_t i = 0; i < block.item_count; ++i) {
    const BlockItem& item = block.items[i];
    if (item.kind != TAG_MESSAGE) continue;
    message_slot_put(block.values + block.value_offsets[i],
                     MessageValue{item.text, item.text_capacity, item.text_capacity});
  }
}

// Whether each of the first `count` items is covered, found before the conversion through the
// runs of a plan built for these items (coverage does not depend on what the conversion gives,
// nor on the element format the runs were chosen for: a fast run's items share code and kind).
// Then the list is the block's own item_tags and, the slots being the packed offsets of all
// items, nothing moves. False without such a plan.
bool every_item_covered(const StationBlock& block, const Received& r, uint16_t count) {
  const ConversionPlan* plan = block.plan;
  if (plan == nullptr || plan->item_count != block.item_count) return false;
  for (uint32_t k = 0; k < plan->run_count; ++k) {
    const PlanRun& run = plan->runs[k];
    if (run.first_item >= count) break;
    const uint32_t n = std::min<uint32_t>(run.item_count, count - run.first_item);
    uint32_t from = 0, to = 0;
    if (n == 0) continue;
    if (run.read != nullptr && covered_stretch(block, run, n, r, &from, &to)) {
      if (from != 0 || to != n) return false;
      continue;
    }
    for (uint32_t i = run.first_item; i < run.first_item + n; ++i) {
      if (!covered(block.items[i], r)) return false;
    }
  }
  return true;
}

}  // namespace

int store_block(Station* station) {
  if (station == nullptr || station->block == nullptr) return 0;
  StationBlock& block = *station->block;
  if (block.item_count == 0 || block.items == nullptr || block.values == nullptr) return 0;
  Received r{};
  if (!read_received(*station, block, r)) return 0;
  const auto count = static_cast<uint16_t>(std::min<uint32_t>(block.item_count, 0xFFFF));

  // 1. The list of tags to write and the items' pending changes. Both requests are made, and
  // either failing stores nothing, but each asks only for the room it will use: without a write
  // mode the flags are never read, and when the block covers every item the list is the
  // block's own item_tags (a zero-filled copy of 8 KiB would cost the store more than its own
  // work on a full block).
  const bool write_mode = (block.flags & (BLOCK_WRITE_MODE1 | BLOCK_WRITE_MODE2)) != 0;
  const bool whole = !write_mode && every_item_covered(block, r, count);
  auto* tags = static_cast<TagRef*>(mem_obtain(whole ? 0 : count * sizeof(TagRef)));
  auto* pending = static_cast<uint16_t*>(mem_obtain(write_mode ? count * sizeof(uint16_t) : 0));
  if (tags == nullptr || pending == nullptr) {
    mem_release(tags);
    mem_release(pending);
    post_status("NOMEMORY", STATUS_FAILED);
    return EXCH_E_NOMEMORY;
  }

  // 2. A tag with a change not yet sent by its single-item write keeps its value; its change
  // is marked again so that it is still sent.
  if (write_mode) {
    if (read_change_flags(g_task.task_id, block.item_tags, count, pending) != 0) {
      const int code = kernel_code();
      post_status("MV_GET_CHG", STATUS_FAILED, station->name, code);
      mem_release(tags);
      mem_release(pending);
      return code;
    }
    uint16_t changed = 0;
    for (uint16_t i = 0; i < count; ++i) {
      if (pending[i] != 0) tags[changed++] = block.item_tags[i];
    }
    if (changed != 0) note_own_change();
    if (changed != 0 && MV_SET_CHG(g_task.task_id, tags, changed) != 0) {
      post_status("MV_SET_CHG", STATUS_FAILED, station->name, kernel_code());
    }
  }

  // 3. Every item of the window into its own slot.
  const int how = convert_block(*station, block, r);

  // 4. The covered items' tags listed and their slots packed in list order, as the kernel
  // takes a list of values: through the runs of the plan that converted them, else item by item.
  Listing listing{tags, block.item_tags, 0, true};
  Packing packing{0, false};
  const uint16_t* held = write_mode ? pending : nullptr;
  if (whole) {
    listing.listed = count;
  } else if (how == PLAN_RUNS && block.plan != nullptr) {
    list_by_runs(block, *block.plan, r, held, count, listing, packing);
  } else {
    for (uint16_t i = 0; i < count; ++i) list_item(block, r, held, i, listing, packing);
  }

  // 5. One kernel write; then the values just written are no changes to send back.
  const uint16_t listed = listing.listed;
  const TagRef* list = listed_tags(listing);
  int result = 0;
  if (listed != 0) {
    if (MV_WRITE(g_task.task_id, list, listed, block.values) != 0) {
      result = kernel_code();
      post_status("MV_WRITE", STATUS_FAILED, "tags", station->name, result);
    }
    if (write_mode && MV_CLEAR_CHG(g_task.task_id, list, listed) != 0) {
      post_status("MV_CLEAR_CHG", STATUS_FAILED, "tags", station->name, kernel_code());
    }
  }
  if (packing.moved) restore_message_slots(block);
  mem_release(tags);
  mem_release(pending);
  return result;
}

void adjust_block_geometry(Station* station) {
  if (station == nullptr || station->block == nullptr) return;
  StationBlock& block = *station->block;
  if (block.item_count == 0 || block.items == nullptr) return;
  // Placed again from the loaded addresses every time, so that any number of query replies
  // gives one adjustment for the latest element size.
  place_block_items(&block, station->size_class, station->bit_origin1 != 0);
  // Addresses moved: the runs of the old plan no longer describe the items.
  plan_free(block.plan);
  block.plan = plan_build(block, block_flags_of(*station));
}

}  // namespace sb
