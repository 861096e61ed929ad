#include "config/block_geometry.h"

#include <algorithm>

#include "config/conversion_code.h"

namespace sb {

int descriptor_width(uint16_t descriptor) {
  if (descriptor < 0x0600) return 1;
  if (descriptor < 0x0800) return 2;
  if (descriptor < 0x0B00) return 4;
  if (descriptor == 0x0B00) return 8;
  return -1;
}

namespace {

bool spans_bytes(uint16_t code) {
  return code == TEXT || is_time_record_code(code);
}

// a / b rounded up, so that an element wider than the peer's never overlaps the next one.
uint32_t elements_for(uint32_t bytes, uint32_t size) {
  return (bytes + size - 1) / size;
}

// Bytes of the whole `size`-byte elements that `length` bytes reach into.
uint32_t whole_element_bytes(uint32_t length, uint32_t size) {
  return elements_for(length, size) * size;
}

// Width of an item in the peer's units: for TEXT and TIM its length raised to whole elements
// (bytes; with a bit-addressed peer, 8 bit addresses per byte), else descriptor_width.
long item_width(const BlockItem& item, unsigned size) {
  if (spans_bytes(item.conversion)) {
    if (size == 0) return 8L * item.bit_or_length;
    return static_cast<long>(whole_element_bytes(item.bit_or_length, size));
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

void place_block_items(StationBlock* block, unsigned size_class, bool bit_origin1) {
  if (block == nullptr || block->item_count == 0 || block->items == nullptr) return;
  place_loaded(*block);
  if (size_class == 0) {
    place_for_bits(*block);
  } else {
    place_for_elements(*block, size_class, bit_origin1 ? 1u : 0u);
  }
}

}  // namespace sb
