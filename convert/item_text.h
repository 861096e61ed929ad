// The texts of message items: the item's own text buffer (text_capacity + 1 bytes) as the place
// where converted texts go, and the text that a message value slot holds.
//
// Nothing here writes past the item's buffer: every text is cut at text_capacity, and the byte
// after the text is a terminator (the buffer has room for it). A slot receives
// {text, text_capacity, length} and nothing else. An item without a buffer (text null) takes
// no text: its slot receives {null, 0, 0}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/records.h"

namespace sb {

// The text of a message value slot: its bytes up to its length or a zero byte, whichever comes
// first; an empty text when the slot's text pointer is null.
struct TextView {
  const char* text;
  std::size_t length;
};
TextView message_text(const void* slot);

// The slot gets the item's buffer as an empty text area: {text, text_capacity, 0}.
void give_item_text_area(void* slot, const BlockItem& item);

// Copies up to `length` bytes of `bytes` into the item's buffer, cut at text_capacity,
// stopping at a zero byte and zero-filling the rest of those bytes.
void put_item_text(const BlockItem& item, const unsigned char* bytes, std::size_t length);

// The slot gets the item's buffer with `length` (cut at text_capacity) as its length.
void put_item_text_slot(void* slot, const BlockItem& item, std::size_t length);

// The date and time of `seconds` since 1980 as the catalogue's DATETIME text, into the item's
// buffer (cut at text_capacity) and the slot {text, text_capacity, length of the text}.
void put_item_date_time(void* slot, const BlockItem& item, uint32_t seconds);

// The seconds since 1980 of the date and time text in a message value slot.
uint32_t date_time_of_text(const void* slot);

}  // namespace sb
