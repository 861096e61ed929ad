#include "convert/tag_to_block.h"

#include <cstring>

#include "convert/date_time.h"
#include "convert/item_text.h"
#include "platform/memory/memory.h"
#include "runtime/status.h"

namespace sb::encoding {
namespace {

// The `length` bytes of a TEXT or TIM item (the first `available` of `bytes`, then zeros) into
// the elements as the device holds them. Word and long elements of an unswapped block carry
// their first byte in the most significant byte: the last element, which the bytes may cover
// only in part, is reversed first so that its uncovered bytes return to their places, and every
// element is reversed after the copy.
void write_record_bytes(unsigned char* e, std::size_t room, const BlockItem& item,
                        const ElementFormat& format, const unsigned char* bytes,
                        std::size_t available, std::size_t length) {
  const unsigned size = format.size_class;
  if (available > length) available = length;
  if (format.swap || size <= 1) {
    if (length > room) return;
    std::memcpy(e, bytes, available);
    std::memset(e + available, 0, length - available);
  } else if (size == 2 || size == 4) {
    const std::size_t whole = whole_elements(length, size);
    if (length == 0 || whole > room) return;
    reverse_bytes(e + whole - size, size);
    std::memcpy(e, bytes, available);
    std::memset(e + available, 0, length - available);
    for (std::size_t at = 0; at < whole; at += size) reverse_bytes(e + at, size);
  } else {
    post_status("IMX_BOUND", STATUS_FAILED, item.station->name, int{format.size_class});
  }
}

}  // namespace

uint32_t seconds_of(const void* value, const BlockItem& item) {
  return item.kind == TAG_MESSAGE ? date_time_of_text(value) : long_of(value, item);
}

void encode_text(unsigned char* e, std::size_t room, const void* value, const BlockItem& item,
                 uint16_t flags) {
  if (item.kind != TAG_MESSAGE) return;
  const TextView text = message_text(value);
  write_record_bytes(e, room, item, element_format_of(flags),
                     reinterpret_cast<const unsigned char*>(text.text), text.length,
                     item.bit_or_length);
}

void encode_time_record(unsigned char* e, std::size_t room, const void* value,
                        const BlockItem& item, uint16_t flags) {
  // 1. Whole elements of the record; a bit-addressed block takes it byte by byte, as TEXT does.
  const ElementFormat format = element_format_of(flags);
  const std::size_t length = item.bit_or_length;
  const std::size_t bytes = time_record_bytes(format, length);
  if (bytes == 0) return;
  // 2. The record in reading order, in a zero-filled buffer that holds the whole layout.
  const int layout = time_layout_of(item.conversion);
  const std::size_t layout_bytes = static_cast<std::size_t>(time_layout(layout)->byte_count);
  const std::size_t buffer_size = bytes < layout_bytes ? layout_bytes : bytes;
  auto* record = static_cast<unsigned char*>(mem_obtain(buffer_size));
  if (record == nullptr) {
    post_status("NOMEMORY", STATUS_FAILED);
    return;
  }
  encode_time_fields(record, buffer_size, seconds_of(value, item), layout);
  // 3. Its first bit_or_length bytes into the elements.
  write_record_bytes(e, room, item, format, record, buffer_size, length);
  mem_release(record);
}

}  // namespace sb::encoding
