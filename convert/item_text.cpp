/*
 * Moves message texts between an item's own buffer, the message slots and date-time seconds.
 * Filling the buffer and describing it in a slot are separate steps: put_item_text leaves the slot
 * alone, and put_item_text_slot leaves the bytes alone. The date writer does both, and the date
 * reader goes from a slot's text back to seconds.
 */
#include "convert/item_text.h"

#include <cstring>

#include "convert/date_time_text.h"

namespace sb {
namespace {

std::size_t capacity_of(const BlockItem& item) { return item.text ? item.text_capacity : 0; }

}  // namespace

TextView message_text(const void* slot) {
  const MessageValue m = message_slot_get(slot);
  if (m.text == nullptr) return {"", 0};
  const void* zero = std::memchr(m.text, 0, m.length);
  return {m.text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - m.text)
                       : std::size_t{m.length}};
}

void give_item_text_area(void* slot, const BlockItem& item) {
  message_slot_put(slot, {item.text, static_cast<uint16_t>(capacity_of(item)), 0});
}

void put_item_text(const BlockItem& item, const unsigned char* bytes, std::size_t length) {
  if (item.text == nullptr) return;
  const std::size_t n = length < item.text_capacity ? length : item.text_capacity;
  const void* zero = std::memchr(bytes, 0, n);
  const std::size_t text =
      zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes) : n;
  std::memcpy(item.text, bytes, text);
  // With capacity 8 and the five bytes A, B, 0, C, D, n is 5 and text is 2, so four zeros go to
  // indices 2..5; bytes beyond index n keep their old content.
  std::memset(item.text + text, 0, n - text + 1);  // the rest and the terminator: n + 1 <= size
}

void put_item_text_slot(void* slot, const BlockItem& item, std::size_t length) {
  const std::size_t capacity = capacity_of(item);
  message_slot_put(slot, {item.text, static_cast<uint16_t>(capacity),
                          static_cast<uint16_t>(length < capacity ? length : capacity)});
}

void put_item_date_time(void* slot, const BlockItem& item, uint32_t seconds) {
  // The buffer holds text_capacity characters and the terminator.
  const std::size_t length =
      item.text == nullptr ? 0 : format_date_time(item.text, capacity_of(item) + 1, seconds);
  put_item_text_slot(slot, item, length);
}

uint32_t date_time_of_text(const void* slot) {
  // Longer than any template: the text fields lie within the first 40 characters.
  char copy[128];
  // The slot's text may end at its length without a zero byte, so the parser gets a terminated
  // copy.
  const TextView t = message_text(slot);
  const std::size_t n = t.length < sizeof copy - 1 ? t.length : sizeof copy - 1;
  std::memcpy(copy, t.text, n);
  copy[n] = '\0';
  return parse_date_time(copy);
}

}  // namespace sb
