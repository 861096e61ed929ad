#include "exchange/mailbox.h"

#include <algorithm>

#include "config/station_table.h"
#include "dispatch/change_cycle.h"
#include "exchange/message_layout.h"
#include "platform/bytes/endian.h"
#include "platform/memory/memory.h"
#include "runtime/tag_kind.h"
#include "runtime/task_context.h"

namespace sb {

ExchangeState g_exchange{};

void reset_exchange_state() {
  g_exchange = ExchangeState{};
}

int release_held_messages() {
  g_exchange.held_count = 0;
  // Every held message is examined again by the next pass, which counts them anew.
  for (uint32_t i = 0; i < g_records.stations.count; ++i) {
    if (StationBlock* block = g_records.stations.rows[i].station->block) block->held_messages = 0;
  }
  TagRef own = g_records.link.own_mailbox;
  note_own_change();
  if (MV_SET_CHG(g_task.task_id, &own, 1) != 0) return MV_GET_ERRNO(g_task.task_id);
  return 0;
}

namespace {

unsigned char* block_of(const Station* station) {
  return static_cast<unsigned char*>(station->envelope.data);
}

uint16_t default_capacity_of(const Station* station) {
  return static_cast<uint16_t>(station->default_capacity & 0xFFFFu);
}

// Bit 6 cleared, the own node in the high byte: every message the task sends says where it
// comes from, and none claims a swapped header.
void mark_own_type_word(MailboxEnvelope* envelope) {
  uint16_t word = field_put(envelope->type_word, TW_SWAPPED, 0);
  envelope->type_word = field_put(word, TW_NODE, g_records.link.own_node);
}

void mark_request_node(MailboxEnvelope* envelope) {
  envelope->request_node = field_put(envelope->request_node, RN_NODE, g_records.link.own_node);
}

// Bytes that the announced elements really need, without the length rule's spare byte of a
// bit block, in full width so that a large count cannot wrap below the block's size.
uint32_t bytes_needed(uint16_t count, unsigned size_class) {
  if (size_class == 0) return BLOCK_HEADER_SIZE + (uint32_t{count} + 7) / 8;
  return BLOCK_HEADER_SIZE + uint32_t{size_class} * count;
}

}  // namespace

int prepare_envelope(Station* station, unsigned char* buffer, uint16_t capacity) {
  unsigned char* block = buffer != nullptr ? buffer : station->default_buf;
  const uint16_t room = buffer != nullptr ? capacity : default_capacity_of(station);
  // The header is written into the block at once: a missing or tiny block would take it
  // somewhere that is not ours.
  if (block == nullptr || room < BLOCK_HEADER_SIZE) return EXCH_E_NO_BUFFER;

  // 1. The block.
  MailboxEnvelope& envelope = station->envelope;
  envelope.data = block;
  envelope.capacity = room;
  envelope.length = BLOCK_HEADER_SIZE;
  // 2, 3. Format, and where the message comes from.
  put_header_field(block, HF_FORMAT, FORMAT_CURRENT);
  mark_own_type_word(&envelope);
  // 4. The station is named by its own mailbox at both ends.
  if (const StationRow* row = station_row(station->index)) envelope.mailbox = row->mailbox;
  // 5. The peer's geometry as learnt.
  put_header_start(block, station->start);
  put_header_count(block, station->count);
  uint16_t flags = get_header_flags(block);
  flags = field_put(flags, HF_SIZE_CLASS, station->size_class);
  flags = field_put(flags, HF_SWAP, station->swap & 1u);
  flags = field_put(flags, HF_LSB_FIRST, station->lsb_first & 1u);
  flags = field_put(flags, HF_FLAG10, station->flag10 & 1u);
  flags = field_put(flags, HF_BIT_ORIGIN1, station->bit_origin1 & 1u);
  put_header_flags(block, flags);
  return 0;
}

int send_message(Station* station) {
  MailboxEnvelope& envelope = station->envelope;
  // 1, 2. Both references must be tags before anything is sent (kinds kept since loading).
  if (tag_kind(envelope.mailbox) < 0) return EXCH_E_MAILBOX;
  if (tag_kind(station->dest_mailbox) < 0) return EXCH_E_DEST_MAILBOX;
  // 3. The shared buffer when the station has no block of its own.
  if (envelope.data == nullptr) {
    envelope.data = station->default_buf;
    envelope.capacity = default_capacity_of(station);
  }
  unsigned char* block = block_of(station);
  const unsigned msg_type = field_get(envelope.type_word, TW_MSG_TYPE);
  if (!message_type_sendable(msg_type)) return EXCH_E_MSG_TYPE;
  if (block == nullptr || envelope.capacity < BLOCK_HEADER_SIZE) return EXCH_E_NO_BUFFER;

  // 5. The length by type. The kernel copies `length` bytes from the block, so a length
  //    beyond the block's capacity is refused here rather than read past the block.
  const uint16_t count = get_header_count(block);
  const unsigned size_class = get_header_field(block, HF_SIZE_CLASS);
  uint16_t length = message_length(msg_type, count, size_class);
  switch (msg_type) {
    case QUERY:
    case QUERY_REPLY:
      if (length > envelope.capacity || length < BLOCK_HEADER_SIZE) return EXCH_E_TOO_LONG;
      break;
    case READ_REQUEST:
    case WRITE_REPLY:
      break;
    default: {
      // The rule's spare byte of a bit block is dropped when only it would pass the block.
      const uint32_t needed = bytes_needed(count, size_class);
      if (needed > envelope.capacity) return EXCH_E_TOO_LONG;
      const uint32_t rule = size_class == 0 ? needed + (count % 8 == 0 ? 1 : 0) : needed;
      length = static_cast<uint16_t>(std::min<uint32_t>(rule, envelope.capacity));
      break;
    }
  }
  // 4. Reserved words, and the requesting node of a request.
  envelope.reserved_a = ENVELOPE_RESERVED;
  envelope.reserved_b = ENVELOPE_RESERVED;
  if (msg_type == QUERY || msg_type == READ_REQUEST || msg_type == WRITE_REQUEST) {
    mark_request_node(&envelope);
  }
  envelope.length = length;
  // A QUERY_REPLY's count carried the name length; the peer reads the station's count there.
  if (msg_type == QUERY_REPLY) put_header_count(block, station->count);

  // 6. Sender, format and node.
  envelope.sender = g_task.task_id;
  put_header_field(block, HF_FORMAT, FORMAT_CURRENT);
  mark_own_type_word(&envelope);

  // 7. Into the destination mailbox.
  if (MV_WRITE_MBX(g_task.task_id, g_task.task_id, station->dest_mailbox, &envelope) != 0) {
    return MV_GET_ERRNO(g_task.task_id);
  }
  return 0;
}

int take_message(Station* station) {
  // 1. A copy handed over by the query reply is not in the mailbox.
  if (station->origin == 2) return 0;
  // 2. Only examined positions can be taken.
  if (station->mbx_index >= g_exchange.held_count) return EXCH_E_POSITION;
  // 3. The station's own block, else the shared buffer.
  MailboxEnvelope& envelope = station->envelope;
  if (envelope.data == nullptr || envelope.capacity == 0) {
    if (station->default_buf == nullptr || default_capacity_of(station) == 0) {
      return EXCH_E_NO_BUFFER;
    }
    envelope.data = station->default_buf;
    envelope.capacity = default_capacity_of(station);
  }
  const uint16_t announced = envelope.length;  // as peeked

  // 4. The kernel copies at most `capacity` bytes and reports the bytes copied in `length`.
  if (MV_READ_MBX(g_task.task_id, g_task.task_id, g_records.link.own_mailbox, &envelope,
                  station->mbx_index) != 0) {
    return MV_GET_ERRNO(g_task.task_id);
  }
  // 5. The message is out of the mailbox, whatever its bytes turn out to be.
  --g_exchange.held_count;

  // The received bytes are all that may be read: a cut message or one without a whole header
  // would be converted from bytes of an earlier message.
  if (announced > envelope.capacity) return EXCH_E_TOO_LONG;
  if (envelope.length < BLOCK_HEADER_SIZE) return EXCH_E_SHORT;

  // 6. A sender of the current format tells when its header words are byte-swapped. Swapped,
  //    the format nibble is in the second byte: the first then holds the flag bits 8-11, whose
  //    value need not reach 3 (a word peer with only `swap`, or only `lsb_first`, set).
  const unsigned char* block = block_of(station);
  if (field_get(envelope.type_word, TW_SWAPPED) != 0 &&
      ((block[0] & 0x0Fu) >= FORMAT_CURRENT || (block[1] & 0x0Fu) >= FORMAT_CURRENT)) {
    swap_header(station);
  }
  return 0;
}

int discard_message(Station* station) {
  if (station->origin == 2) return 0;
  if (station->mbx_index >= g_exchange.held_count) return EXCH_E_POSITION;
  MailboxEnvelope& envelope = station->envelope;
  envelope.data = nullptr;
  envelope.capacity = 0;
  envelope.length = 0;
  if (MV_READ_MBX(g_task.task_id, g_task.task_id, g_records.link.own_mailbox, &envelope,
                  station->mbx_index) != 0) {
    return MV_GET_ERRNO(g_task.task_id);
  }
  --g_exchange.held_count;
  return 0;
}

int peek_message(Station* station) {
  uint32_t number = 0;
  if (const int rc = query_messages(station->mbx_index, &station->envelope, 1, &number); rc != 0) {
    return rc;
  }
  return number == 0 ? EXCH_E_NO_RECORD : 0;
}

int query_messages(uint32_t first, MailboxEnvelope* envelopes, uint32_t capacity,
                   uint32_t* number) {
  *number = 0;
  if (MV_QUERY_MBX(g_task.task_id, g_records.link.own_mailbox, envelopes, first, capacity,
                   number) != 0) {
    return MV_GET_ERRNO(g_task.task_id);
  }
  return 0;
}

int count_messages(uint32_t* count) {
  if (MV_COUNT_MBX(g_task.task_id, g_records.link.own_mailbox, count) != 0) {
    return MV_GET_ERRNO(g_task.task_id);
  }
  return 0;
}

int send_error_reply(Station* station, int error_number) {
  // 1, 2. A block of its own: the request's block may be the shared buffer or already gone.
  auto* block = static_cast<unsigned char*>(mem_obtain(ERROR_REPLY_SIZE));
  if (block == nullptr) return EXCH_E_NOMEMORY;
  MailboxEnvelope& envelope = station->envelope;
  envelope.data = block;
  envelope.capacity = ERROR_REPLY_SIZE;
  envelope.length = 0;
  // 3. Two 16-bit elements: the error number and a zero word.
  put_header_count(block, ERROR_REPLY_COUNT);
  put_header_field(block, HF_SIZE_CLASS, ERROR_REPLY_SIZE_CLASS);
  put_le16(block + ERROR_NUMBER_OFFSET, static_cast<uint16_t>(error_number));
  // 4. Only requests are answered.
  int result = 0;
  const int reply_type = error_reply_type(field_get(envelope.type_word, TW_MSG_TYPE));
  if (reply_type >= 0) {
    envelope.type_word =
        field_put(envelope.type_word, TW_MSG_TYPE, static_cast<unsigned>(reply_type));
    result = send_message(station);
  }
  // 5. The block lives for this call only.
  envelope.data = nullptr;
  envelope.capacity = 0;
  envelope.length = 0;
  mem_release(block);
  return result;
}

void swap_header(Station* station) {
  unsigned char* block = block_of(station);
  if (block == nullptr || station->envelope.capacity < BLOCK_HEADER_SIZE) return;
  for (std::size_t word = 0; word < BLOCK_HEADER_SIZE; word += 2) {
    std::swap(block[word], block[word + 1]);
  }
}

}  // namespace sb
