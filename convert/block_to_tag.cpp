#include "convert/block_to_tag.h"

#include <cstring>

#include "convert/date_time.h"
#include "convert/item_text.h"
#include "convert/tag_value_grid.h"
#include "platform/memory/memory.h"
#include "runtime/status.h"

namespace sb::decoding {
namespace {

void report_bound(const BlockItem& item, const ElementFormat& format) {
  post_status("IMX_BOUND", STATUS_FAILED, item.station->name, int{format.size_class});
}

// Seconds since 1980, as a long or, for a message tag, as the formatted date and time.
void deliver_seconds(void* slot, const BlockItem& item, uint32_t seconds) {
  if (item.kind == TAG_MESSAGE) {
    put_item_date_time(slot, item, seconds);
  } else {
    put_value<TAG_LONG>(slot, item, static_cast<int32_t>(seconds));  // two's complement
  }
}

}  // namespace

void deliver_converted(void* slot, const BlockItem& item, int from_kind, const void* value) {
  if (item.kind == TAG_MESSAGE) give_item_text_area(slot, item);
  convert_tag_value(value, from_kind, slot, item.kind);
}

void report_no_bits(const BlockItem& item, uint8_t size_class) {
  post_status("IMX_BOUND", STATUS_FAILED, item.station->name, int{size_class});
}

void decode_secs1970(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                     uint16_t flags) {
  if (room < 4) return;
  const auto since_1970 = static_cast<int32_t>(read_long(e, swap_of(flags)));
  // Everything up to 1980, negative values included, is the start of the time base.
  const uint32_t seconds = since_1970 <= int32_t{SECONDS_1970_TO_1980}
                               ? 0
                               : static_cast<uint32_t>(since_1970) - SECONDS_1970_TO_1980;
  deliver_seconds(slot, item, seconds);
}

// TEXT and TIM items span whole elements. Word and long elements of an unswapped block carry
// their first byte in the element's most significant byte, so each element of a copy is
// reversed to give the bytes in reading order.
void decode_text(void* slot, const unsigned char* e, std::size_t room, const BlockItem& item,
                 uint16_t flags) {
  if (item.kind != TAG_MESSAGE) return;
  const ElementFormat format = element_format_of(flags);
  const std::size_t length = item.bit_or_length;
  const unsigned size = format.size_class;
  if (format.swap || size <= 1) {
    if (length <= room) put_item_text(item, e, length);
  } else if (size == 2 || size == 4) {
    const std::size_t bytes = whole_elements(length, size);
    if (bytes <= room) {
      auto* copy = static_cast<unsigned char*>(mem_obtain(bytes));
      if (copy == nullptr) {
        post_status("NOMEMORY", STATUS_FAILED);
      } else {
        std::memcpy(copy, e, bytes);
        for (std::size_t at = 0; at < bytes; at += size) reverse_bytes(copy + at, size);
        put_item_text(item, copy, length);
        mem_release(copy);
      }
    }
  } else {
    report_bound(item, format);
  }
  put_item_text_slot(slot, item, length);
}

void decode_time_record(void* slot, const unsigned char* e, std::size_t room,
                        const BlockItem& item, uint16_t flags) {
  // 1. Whole elements of the record; a bit-addressed block is read byte by byte, as for TEXT.
  const ElementFormat format = element_format_of(flags);
  const std::size_t length = item.bit_or_length;
  const std::size_t bytes = time_record_bytes(format, length);
  if (bytes == 0 || bytes > room) return;
  // 2. A copy in reading order.
  auto* copy = static_cast<unsigned char*>(mem_obtain(bytes));
  if (copy == nullptr) {
    post_status("NOMEMORY", STATUS_FAILED);
    return;
  }
  std::memcpy(copy, e, bytes);
  if (!format.swap) {
    const unsigned size = format.size_class;
    if (size == 2 || size == 4) {
      for (std::size_t at = 0; at < bytes; at += size) reverse_bytes(copy + at, size);
    } else if (size > 1) {
      report_bound(item, format);  // the bytes stay in the order received
    }
  }
  // 3. The record's seconds into the tag.
  const uint32_t seconds = decode_time_fields(copy, bytes, time_layout_of(item.conversion));
  mem_release(copy);
  deliver_seconds(slot, item, seconds);
}

}  // namespace sb::decoding
