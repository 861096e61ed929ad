// How tag values travel in the packed value lists of MV_READ, MV_WRITE and the change reports:
// loading an element's value into its kind's slot and storing a slot's value into an element.
// Internal to platform/mvkernel; slots are unaligned, so every access goes through memcpy.
//
// Slot contents per kind (host byte order, these lists never leave the process):
//   digital  uint16 0 or 1 (a non-zero word stores 1)      analog  int16
//   real     double                                         long    int32
//   message  MessageValue {text, capacity, length}          mailbox uint16 message count
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mvkernel/kernel_state.h"

namespace sb {

// value_slot_size for a table of the kernel (0..5), inline for the list loops.
inline constexpr std::size_t TABLE_SLOT_SIZES[KERNEL_TABLES] = {2, 2, 8, MESSAGE_SLOT_SIZE, 4, 2};
inline std::size_t slot_size_of(int table) { return TABLE_SLOT_SIZES[table]; }

// 0 when a slot of `kind` can be read into (load) or written from (store), else MV_E_ARGUMENT:
// a message slot with a capacity but no text pointer, or with a length but no text pointer.
int slot_check_load(int kind, const unsigned char* slot);
int slot_check_store(int kind, const unsigned char* slot);

// Copies the element's value into the slot. A message copies at most `capacity` bytes of the
// text, terminates it when a byte is left, and sets `length` to the bytes copied; the text
// pointer and capacity stay as the caller set them. A mailbox gives its message count, cut at
// 0xFFFF.
void slot_load(int kind, const TagElement& element, unsigned char* slot);

// Stores the slot's value into the element; true when the stored value differs from the one
// before. A message takes `length` bytes, ending early at a NUL, cut at the tag's capacity. A
// mailbox's value is its queue, which a write does not touch: never a change.
bool slot_store(int kind, TagElement& element, const unsigned char* slot);

// The same rules for values that the host gives directly.
bool element_store_integer(int kind, TagElement& element, int64_t value);
bool element_store_real(TagElement& element, double value);
bool element_store_text(TagElement& element, const char* text, std::size_t length);

}  // namespace sb
