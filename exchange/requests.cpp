#include "exchange/requests.h"

#include <algorithm>
#include <cstring>

#include "config/conversion_code.h"
#include "config/station_table.h"
#include "convert/conversion_plan.h"
#include "convert/tag_to_block.h"
#include "convert/typed_value.h"
#include "exchange/handshake.h"
#include "exchange/liveness.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "runtime/debug_log.h"
#include "runtime/status.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

uint16_t first_word(const TaskValue& value) {
  uint16_t word = 0;
  std::memcpy(&word, value.bytes, sizeof word);
  return word;
}

TaskValue value_of(uint16_t word) {
  TaskValue value{};
  std::memcpy(value.bytes, &word, sizeof word);
  return value;
}

int kernel_code() {
  return MV_GET_ERRNO(g_task.task_id) + STATUS_KERNEL_BASE;
}

// The destination mailbox must have room below max_queued; otherwise the write is refused and
// its completion reported with the reason. True when the request may go out.
bool destination_has_room(Station* station) {
  const StationBlock& block = *station->block;
  uint32_t queued = 0;
  if (MV_COUNT_MBX(g_task.task_id, station->dest_mailbox, &queued) != 0) {
    const int code = kernel_code();
    post_station_status(station, "MV_COUNT_MBX", STATUS_FAILED, station->name, code);
    report_completion(station, TRANSFER_WRITE, code);
    return false;
  }
  if (queued >= block.max_queued) {
    post_station_status(station, "MAX_MSG", STATUS_FAILED, int{block.max_queued}, station->name);
    report_completion(station, TRANSFER_WRITE, STATUS_MAILBOX_FULL);
    return false;
  }
  return true;
}

// A write whose elements would pass the message buffer is refused before anything is built:
// status "IMX_BLOCK_SIZE" (station name, bytes the elements need) and completion value 56.
bool fits_buffer(Station* station, uint32_t payload_bytes) {
  const uint32_t room = station->envelope.capacity - BLOCK_HEADER_SIZE;
  if (payload_bytes <= room) return true;
  post_station_status(station, "IMX_BLOCK_SIZE", STATUS_FAILED, station->name, static_cast<int>(payload_bytes));
  report_completion(station, TRANSFER_WRITE, EXCH_E_TOO_LONG);
  return false;
}

// The same test for a read, by the span of the block's items in the peer's element size.
bool block_fits_buffer(Station* station, TransferKind kind) {
  const StationBlock& block = *station->block;
  const unsigned size = station->size_class;
  const uint32_t needed =
      size == 0 ? (uint32_t{block.addr_span} + 7) / 8 : uint32_t{block.addr_span} * size;
  if (needed <= MESSAGE_PAYLOAD_MAX) return true;
  post_station_status(station, "IMX_BLOCK_SIZE", STATUS_FAILED, station->name,
                      static_cast<int>(needed));
  report_completion(station, kind, EXCH_E_TOO_LONG);
  return false;
}

unsigned char* block_of(const Station* station) {
  return static_cast<unsigned char*>(station->envelope.data);
}

void set_msg_type(Station* station, MessageType type) {
  station->envelope.type_word = field_put(station->envelope.type_word, TW_MSG_TYPE, type);
}

// Elements of a single-item write by code; -1 for a code that cannot be sent alone.
int item_count_for(const BlockItem& item, unsigned size) {
  if (size == 0) return 1;
  const auto spread = [size](unsigned bytes) { return size < bytes ? int(bytes / size) : 1; };
  switch (item.conversion) {
    case BIT:
    case BYTE_LO:
    case BYTE_HI:
    case SBYTE:
    case BCD2:
      return 1;
    case WORD:
    case BCD4:
    case DECADE:
    case WORD14:
    case SIGNED_FIELD:
    case BCD4_ALT:
      return spread(2);
    case LONG:
    case REAL32:
    case EMREAL:
    case LONG_WS:
    case REAL32_WS:
    case SECS1970:
      return spread(4);
    case REAL64:
      return spread(8);
    case TEXT:
      return 0;
    default:
      if (is_time_record_code(item.conversion)) {
        return item.bit_or_length / size + (item.bit_or_length % size != 0 ? 1 : 0);
      }
      return -1;  // FIX14, BCD8, codes outside 1..31
  }
}

// The descriptor limit of a typed value of the peer's element size; 0 for a size without
// typed values (the descriptor then stays as the buffer holds it).
uint16_t descriptor_limit(unsigned size) {
  switch (size) {
    case 1:
      return 0x0400;
    case 2:
      return 0x0600;
    case 4:
      return 0x0800;
    case 8:
      return 0x0B00;
    default:
      return 0;
  }
}

// Bits in a bit-addressed block are placed from the block's own first address, so that each
// item writes the bit at its own address in the block that is sent: the conversion counts a
// bit's position from the station's start, which is set to that address while it encodes.
uint16_t count_bits_from(Station* station, uint16_t first) {
  const uint16_t learnt = station->start;
  if (station->size_class == 0) station->start = first;
  return learnt;
}

}  // namespace

int send_read_request(Station* station) {
  const StationRow* row = station_row(station->index);
  if (row == nullptr) return EXCH_E_MAILBOX;
  // A peer on the own node is signalled through the station's mailbox tag.
  if (row->peer_node == g_records.link.own_node) {
    const TagRef mailbox = row->mailbox;
    unsigned char slot[8] = {};
    const uint16_t one = 1;
    std::memcpy(slot, &one, sizeof one);
    if (MV_F_WRITE(g_task.task_id, &mailbox, 1, slot) != 0) return MV_GET_ERRNO(g_task.task_id);
    return 0;
  }
  // The header is whatever the shared buffer holds; send_message renews its format.
  set_msg_type(station, READ_REQUEST);
  return send_message(station);
}

int request_block_read(uint32_t user, TaskValue value) {
  Station* station = station_of_user_word(user);
  if (station == nullptr || station->block == nullptr) return 0;
  StationBlock& block = *station->block;
  if (first_word(value) == 0 || block.read_hold_state != 0) return 0;
  if (!peer_known(station)) {
    block.flags |= BLOCK_READ_DEFERRED;
    return 0;
  }
  // A continuous station keeps one read in flight: its answer starts the next, so a start
  // while one is outstanding would begin a second chain of reads.
  // Backing off, it reads again when that has passed (serve_deadlines).
  if (block.read_continuous != 0 && (block.reads_in_flight > 0 || backing_off(station))) return 0;
  // A block whose items pass the message buffer could never be stored whole: refused as such a
  // write is, rather than "succeed" with the items beyond the buffer never changing.
  if (!block_fits_buffer(station, TRANSFER_READ)) {
    back_off_reading(station);
    return 0;
  }
  debug_log("DBG_BLOCK_R", 1, station->name);
  const int result = send_read_request(station);
  if (result != 0) {
    post_station_status(station, "IMX_DS_TRIGGER", STATUS_FAILED, station->name,
                        result + STATUS_KERNEL_BASE);
    // A continuous station would otherwise stop reading for good: it tries again later.
    back_off_reading(station);
    return 0;
  }
  note_read_sent(station);
  return 0;
}

int request_block_write(uint32_t user, TaskValue value) {
  Station* station = station_of_user_word(user);
  if (station == nullptr || station->block == nullptr) return 0;
  StationBlock& block = *station->block;
  if (first_word(value) == 0 || block.write_hold_state != 0) return 0;
  if (!peer_known(station)) {
    block.flags |= BLOCK_WRITE_DEFERRED;
    return 0;
  }
  // 1. Room at the peer.
  if (!destination_has_room(station)) return 0;
  debug_log("DBG_BLOCK_W", 1, station->name);

  // 2. Every item's current value, in the packed order of value_offsets.
  const auto count = static_cast<uint16_t>(std::min<uint32_t>(block.item_count, 0xFFFF));
  if (MV_READ(g_task.task_id, block.item_tags, count, block.values) != 0) {
    const int code = kernel_code();
    post_station_status(station, "MV_READ", STATUS_FAILED, "'block write'", station->name, code);
    report_completion(station, TRANSFER_WRITE, code);
    return 0;
  }

  // 3. The header: the whole span of the block's items from addr_min.
  int result = prepare_envelope(station, nullptr, 0);
  if (result != 0) {
    post_station_status(station, "IMX_SEND", STATUS_FAILED, station->name, result);
    return 0;
  }
  unsigned char* data = block_of(station);
  set_msg_type(station, WRITE_REQUEST);
  put_header_field(data, HF_BLOCK_FORMAT, 0);
  put_header_descriptor(data, NO_DESCRIPTOR);
  const uint16_t first = block.addr_min;
  put_header_start(data, block.addressing == 1 ? first : uint16_t(station->start + first));
  put_header_count(data, block.addr_span);

  // 4. The payload cleared over what the elements need (and a bit block's spare byte when it
  // fits), never past the buffer.
  const unsigned size = station->size_class;
  const uint32_t needed =
      size == 0 ? (uint32_t{block.addr_span} + 7) / 8 : uint32_t{block.addr_span} * size;
  if (!fits_buffer(station, needed)) return 0;
  const std::size_t room = station->envelope.capacity - BLOCK_HEADER_SIZE;
  const uint32_t cleared = size == 0 ? block.addr_span / 8u + 1 : needed;
  unsigned char* payload = data + PAYLOAD_OFFSET;
  std::memset(payload, 0, std::min<std::size_t>(cleared, room));

  // 5. Every item at (address - addr_min) x size, through the block's plan.
  const uint16_t learnt_start = count_bits_from(station, first);
  plan_tags_to_block(block.plan, block, block.values, payload, room, first, block.addr_span);
  station->start = learnt_start;

  // 6. Completion comes with the WRITE_REPLY or WRITE_ERROR (or the reply timeout).
  result = send_message(station);
  if (result != 0) {
    post_station_status(station, "IMX_SEND", STATUS_FAILED, station->name, result);
  } else {
    note_write_sent(station);
  }
  return 0;
}

int request_item_write(uint32_t user, TaskValue value) {
  BlockItem* item = item_of_user_word(user);
  if (item == nullptr || item->station == nullptr || item->station->block == nullptr) return 0;
  Station* station = item->station;
  const StationBlock& block = *station->block;
  // 1. A change before the peer is known is not kept; a held write is dropped.
  if (!peer_known(station) || block.write_hold_state != 0) return 0;
  if (!destination_has_room(station)) return 0;
  debug_log("DBG_EXCEPT", 1, station->name, int{item->address});
  if (item->kind == TAG_MESSAGE) {
    post_station_status(station, "EX_MSG", STATUS_FAILED);
    return 0;
  }

  // 2. The header for the one item.
  int result = prepare_envelope(station, nullptr, 0);
  if (result != 0) {
    post_station_status(station, "IMX_SEND", STATUS_FAILED, station->name, result);
    return result;
  }
  unsigned char* data = block_of(station);
  set_msg_type(station, WRITE_REQUEST);
  put_header_start(
      data, block.addressing == 1 ? item->address : uint16_t(station->start + item->address));
  const unsigned size = station->size_class;
  const int elements = item_count_for(*item, size);
  if (elements < 0) {
    post_station_status(station, "EW_CONV", STATUS_FAILED, station->name, int{item->conversion});
    return 0;
  }
  put_header_count(data, static_cast<uint16_t>(elements));
  const uint32_t needed = size == 0 ? 1u : uint32_t(elements) * size;
  if (!fits_buffer(station, needed)) return 0;
  const std::size_t room = station->envelope.capacity - BLOCK_HEADER_SIZE;
  unsigned char* payload = data + PAYLOAD_OFFSET;
  std::memset(payload, 0, std::min<std::size_t>(uint32_t(elements) * (size + 1), room));

  // 3. The value descriptor: typed where the peer's element size holds it (write mode 1), or
  // in block format with the item's descriptor (write mode 2 and higher).
  if ((block.flags & BLOCK_WRITE_MODE1) != 0) {
    put_header_field(data, HF_BLOCK_FORMAT, 0);
    const uint16_t limit = descriptor_limit(size);
    if (size == 0) {
      put_header_descriptor(data, NO_DESCRIPTOR);
    } else if (limit != 0) {
      put_header_descriptor(data, item->descriptor < limit ? item->descriptor : NO_DESCRIPTOR);
    }
  } else {
    put_header_field(data, HF_BLOCK_FORMAT, 1);
    put_header_descriptor(data, item->descriptor);
  }
  // A BIT descriptor names the bit from 0; NO_DESCRIPTOR stays what it is (less the origin it
  // would name a typed value).
  if (size != 0 && item->conversion == BIT && get_header_descriptor(data) != NO_DESCRIPTOR) {
    put_header_descriptor(data, uint16_t(get_header_descriptor(data) - station->bit_origin1));
  }

  // 4. The value: in the element's own format, or as a typed value in host byte order.
  if (get_header_descriptor(data) == NO_DESCRIPTOR || get_header_field(data, HF_BLOCK_FORMAT)) {
    const uint16_t learnt_start = count_bits_from(station, item->address);
    tag_to_block(payload, room, value.bytes, *item);
    station->start = learnt_start;
  } else {
    put_header_field(data, HF_SWAP, 0);
    if (tag_to_typed_value(payload, room, value.bytes, *item) != 0) {
      post_station_status(station, "EX_CONVERT", STATUS_FAILED, station->name, int{item->address});
      return 0;
    }
  }

  // A failed send is posted; as the callback's result it would end the change cycle before
  // the other changed tags were served.
  result = send_message(station);
  if (result != 0) {
    post_station_status(station, "IMX_SEND", STATUS_FAILED, station->name, result);
  } else {
    note_write_sent(station);
  }
  return 0;
}

void start_block_read(Station* station) {
  if (station != nullptr) request_block_read(station_user_word(station), value_of(1));
}

void start_block_write(Station* station) {
  if (station != nullptr) request_block_write(station_user_word(station), value_of(1));
}

}  // namespace sb
