#include "exchange/store.h"

#include <algorithm>
#include <cstring>

#include "config/conversion_code.h"
#include "convert/block_format.h"
#include "convert/code_shape.h"
#include "convert/conversion_plan.h"
#include "dispatch/change_cycle.h"
#include "exchange/message_layout.h"
#include "platform/memory/memory.h"
#include "task/status.h"
#include "task/task_context.h"

namespace sb {

int descriptor_width(uint16_t descriptor) {
  if (descriptor < 0x0600) return 1;
  if (descriptor < 0x0800) return 2;
  if (descriptor < 0x0B00) return 4;
  if (descriptor == 0x0B00) return 8;
  return -1;
}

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
// format is rebuilt for the next block.
void convert_block(Station& station, StationBlock& block, const Received& r) {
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

// ---- adjust_block_geometry ------------------------------------------------------------------

bool spans_bytes(uint16_t code) {
  return code == TEXT || is_time_record_code(code);
}

// a / b rounded up, so that an element wider than the peer's never overlaps the next one.
uint32_t elements_for(uint32_t bytes, uint32_t size) {
  return (bytes + size - 1) / size;
}

// Width of an item in the peer's units: for TEXT and TIM its length raised to whole elements
// (bytes; with a bit-addressed peer, 8 bit addresses per byte), else descriptor_width.
long item_width(const BlockItem& item, unsigned size) {
  if (spans_bytes(item.conversion)) {
    if (size == 0) return 8L * item.bit_or_length;
    return static_cast<long>(whole_elements(item.bit_or_length, size));
  }
  return descriptor_width(item.descriptor);
}

// Widens the span so that `elements` elements from `address` lie inside it.
void cover(StationBlock& block, uint32_t address, uint32_t elements) {
  if (address < block.addr_min) return;
  const uint32_t needed = address - block.addr_min + elements;
  if (needed > block.addr_span)
    block.addr_span = static_cast<uint16_t>(std::min<uint32_t>(needed, 0xFFFF));
}

void place_loaded(StationBlock& block) {
  for (uint32_t i = 0; i < block.item_count; ++i) {
    BlockItem& item = block.items[i];
    item.address = item.loaded_address;
    item.bit_or_length = item.loaded_bit_or_length;
    item.descriptor = item.loaded_descriptor;
  }
  block.addr_span = block.loaded_addr_span;
}

void place_for_bits(StationBlock& block) {
  // Each continued element takes the next bit address; a TEXT or TIM element takes 8 for each
  // of its bytes, since the conversion reads its bytes from the element's byte onwards.
  BlockItem* items = block.items;
  uint32_t next = items[0].address;
  for (uint32_t r = 0; r < block.item_count; ++r) {
    BlockItem& item = items[r];
    const uint32_t step = spans_bytes(item.conversion) ? 8u * item.bit_or_length : 1u;
    if (item.continued != 0) {
      item.address = static_cast<uint16_t>(std::min<uint32_t>(next, 0xFFFF));
    }
    next = uint32_t{item.address} + std::max<uint32_t>(step, 1);
    cover(block, item.address, std::max<uint32_t>(step, 1));
  }
}

void place_for_elements(StationBlock& block, unsigned size, unsigned origin) {
  BlockItem* items = block.items;
  const uint32_t bits = 8u * size;
  uint32_t last = 0;
  long last_width = item_width(items[0], size);
  for (uint32_t r = 0; r < block.item_count; ++r) {
    BlockItem& item = items[r];
    if (item.conversion == BIT) {
      const uint32_t bit = item.bit_or_length;
      if (bit < bits + origin) {
        if (item.address > items[0].address) last = r;
        continue;
      }
      // Moved by whole elements from the origin's first bit, so that with origin 1 the bit
      // keeps a number that origin 1 has (1..bits), never 0.
      const uint32_t moved = uint32_t{item.address} + (bit - origin) / bits;
      item.address = static_cast<uint16_t>(std::min<uint32_t>(moved, 0xFFFF));
      item.bit_or_length = static_cast<uint16_t>((bit - origin) % bits + origin);
      item.descriptor = static_cast<uint16_t>(0x0100 + item.bit_or_length);
      cover(block, item.address, 1);
    } else if (item.continued != 0) {
      const int w = descriptor_width(item.descriptor);
      if (w != -1 && static_cast<unsigned>(w) > size) {
        const uint32_t k = elements_for(static_cast<uint32_t>(w), size);
        const uint32_t moved = item.base_address + uint32_t(item.address - item.base_address) * k;
        item.address = static_cast<uint16_t>(std::min<uint32_t>(moved, 0xFFFF));
        cover(block, item.address, k);
      }
    }
    const long width = item_width(item, size);
    if (item.address > items[last].address &&
        item.address + width > items[last].address + last_width) {
      last = r;
      last_width = width;
    }
  }
  // The last item's whole element lies inside the span.
  const BlockItem& tail = items[last];
  const long width = item_width(tail, size);
  if (width > 0) cover(block, tail.address, elements_for(static_cast<uint32_t>(width), size));
}

}  // namespace

int store_block(Station* station) {
  if (station == nullptr || station->block == nullptr) return 0;
  StationBlock& block = *station->block;
  if (block.item_count == 0 || block.items == nullptr || block.values == nullptr) return 0;
  Received r{};
  if (!read_received(*station, block, r)) return 0;
  const auto count = static_cast<uint16_t>(std::min<uint32_t>(block.item_count, 0xFFFF));

  // 1. The list of tags to write and the items' pending changes.
  auto* tags = static_cast<TagRef*>(mem_obtain(count * sizeof(TagRef)));
  auto* pending = static_cast<uint16_t*>(mem_obtain(count * sizeof(uint16_t)));
  if (tags == nullptr || pending == nullptr) {
    mem_release(tags);
    mem_release(pending);
    post_status("NOMEMORY", STATUS_FAILED);
    return EXCH_E_NOMEMORY;
  }

  // 2. A tag with a change not yet sent by its single-item write keeps its value; its change
  // is marked again so that it is still sent.
  const bool write_mode = (block.flags & (BLOCK_WRITE_MODE1 | BLOCK_WRITE_MODE2)) != 0;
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
    if (changed != 0 && MV_SET_CHG(g_task.task_id, tags, changed) != 0) {
      post_status("MV_SET_CHG", STATUS_FAILED, station->name, kernel_code());
    }
  }

  // 3. Every item of the window into its own slot.
  convert_block(*station, block, r);

  // 4. The covered items' tags listed and their slots packed in list order, as the kernel
  // takes a list of values. Slots only move towards the start of the area (value_offsets are
  // the packed offsets of all items), so in table order no slot is overwritten before it moved.
  uint16_t listed = 0;
  std::size_t packed = 0;
  bool moved = false;
  for (uint16_t i = 0; i < count; ++i) {
    const BlockItem& item = block.items[i];
    if ((write_mode && pending[i] != 0) || !covered(item, r)) continue;
    const std::size_t size = SLOT_SIZES[item.kind];  // covered: kind 0..4
    const std::size_t at = block.value_offsets[i];
    if (at != packed) {
      std::memmove(block.values + packed, block.values + at, size);
      moved = true;
    }
    tags[listed++] = block.item_tags[i];
    packed += size;
  }

  // 5. One kernel write; then the values just written are no changes to send back.
  int result = 0;
  if (listed != 0) {
    if (MV_WRITE(g_task.task_id, tags, listed, block.values) != 0) {
      result = kernel_code();
      post_status("MV_WRITE", STATUS_FAILED, "tags", station->name, result);
    }
    if (write_mode && MV_CLEAR_CHG(g_task.task_id, tags, listed) != 0) {
      post_status("MV_CLEAR_CHG", STATUS_FAILED, "tags", station->name, kernel_code());
    }
  }
  if (moved) restore_message_slots(block);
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
  place_loaded(block);
  const unsigned size = station->size_class;
  if (size == 0) {
    place_for_bits(block);
  } else {
    place_for_elements(block, size, station->bit_origin1 != 0 ? 1u : 0u);
  }
  // Addresses moved: the runs of the old plan no longer describe the items.
  plan_free(block.plan);
  block.plan = plan_build(block, block_flags_of(*station));
}

}  // namespace sb
