#include "exchange/link.h"

#include <cstring>

#include "config/object_table.h"
#include "config/station_table.h"
#include "dispatch/change_cycle.h"
#include "exchange/incoming.h"
#include "exchange/liveness.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "platform/memory/memory.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

inline constexpr std::size_t NAME_MAX_CHARS = STATION_NAME_SIZE - 1;

std::size_t name_length(const Station* station) {
  return strnlen(station->name, NAME_MAX_CHARS);
}

// A temporary block of `size` bytes (zero-filled) as the record's data block. The capacity
// field has 16 bits: a message longer than that cannot be taken whole anyway, and take_message
// then refuses it.
unsigned char* obtain_block(Station* record, std::size_t size) {
  auto* block = static_cast<unsigned char*>(mem_obtain(size));
  if (block == nullptr) return nullptr;
  record->envelope.data = block;
  record->envelope.capacity = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  return block;
}

void clear_block(Station* station) {
  station->envelope.data = nullptr;
  station->envelope.capacity = 0;
  station->envelope.length = 0;
}

void release_block(Station* record, unsigned char* block) {
  clear_block(record);
  mem_release(block);
}

// The name that a QUERY or QUERY_REPLY carries: its payload characters up to a NUL or to the
// last byte received, copied terminated into `name`. False when it is longer than a station
// name may be: cutting it could name another tag.
bool received_name(const Station* record, char (&name)[STATION_NAME_SIZE]) {
  const auto* block = static_cast<const unsigned char*>(record->envelope.data);
  const std::size_t received = record->envelope.length;
  const std::size_t payload = received > BLOCK_HEADER_SIZE ? received - BLOCK_HEADER_SIZE : 0;
  std::size_t n = 0;
  while (n < payload && block[BLOCK_HEADER_SIZE + n] != 0) {
    if (n == NAME_MAX_CHARS) return false;
    name[n] = static_cast<char>(block[BLOCK_HEADER_SIZE + n]);
    ++n;
  }
  name[n] = '\0';
  return true;
}

// A peer on another node names the station by a reference of its own: the name it sends is
// looked up in the object table for ours. 0, or EXCH_E_UNKNOWN_NAME.
int resolve_received_name(Station* record) {
  char name[STATION_NAME_SIZE];
  TagRef ref{};
  if (!received_name(record, name) || resolve_name(name, &ref) != RESOLVE_OK) {
    return EXCH_E_UNKNOWN_NAME;
  }
  record->envelope.mailbox = ref;
  return 0;
}

// The configured station that a query or its reply names. Entry 0 stands for the task itself:
// it has no block and no peer to learn, so it answers for no station.
Station* queried_station(Station* record) {
  Station* station = find_station(record);
  if (station == nullptr || station->index == 0 || station->block == nullptr) return nullptr;
  return station;
}

// The station's name and its terminator at offset 8, the name length as count.
void put_name(unsigned char* block, const Station* station) {
  const std::size_t length = name_length(station);
  std::memcpy(block + PAYLOAD_OFFSET, station->name, length);
  block[PAYLOAD_OFFSET + length] = 0;
  put_header_count(block, static_cast<uint16_t>(length));
}

}  // namespace

int open_link(int16_t task_id, TagRef own_mailbox, uint8_t own_node, uint16_t accept_flags) {
  // 1. The link, and the reply deadlines served after every change cycle.
  g_records.link = ImxLink{task_id, own_mailbox, own_node, accept_flags};
  set_cycle_hook(serve_deadlines);
  // 2. Anything there at all?
  uint32_t count = 0;
  if (const int rc = count_messages(&count); rc != 0) return rc;
  if (count == 0) return 0;
  // 3. Every envelope at once.
  auto* envelopes = static_cast<MailboxEnvelope*>(mem_obtain(count * sizeof(MailboxEnvelope)));
  if (envelopes == nullptr) return EXCH_E_NOMEMORY;
  uint32_t number = 0;
  if (MV_QUERY_MBX(task_id, own_mailbox, envelopes, 0, count, &number) != 0) {
    mem_release(envelopes);
    return MV_GET_ERRNO(task_id);
  }
  // 4. Replies left from an earlier run go; queries of peers that wait for an answer stay for
  //    the first mailbox pass. j is the position of the next message still in the mailbox.
  int result = 0;
  uint32_t j = 0;
  for (uint32_t i = 0; i < number; ++i) {
    if (field_get(envelopes[i].type_word, TW_MSG_TYPE) == QUERY) {
      ++j;
      continue;
    }
    MailboxEnvelope drop{};
    if (MV_READ_MBX(task_id, task_id, own_mailbox, &drop, j) != 0) {
      result = MV_GET_ERRNO(task_id);
      break;
    }
  }
  // 5.
  mem_release(envelopes);
  return result;
}

Station* register_station(const Station& image) {
  // The name must lead to the station's own mailbox in the object table. Checked before the
  // row is added, so that a refused station leaves no row and its block stays the caller's.
  char name[STATION_NAME_SIZE];
  std::memcpy(name, image.name, sizeof name);
  name[NAME_MAX_CHARS] = '\0';
  TagRef ref{};
  if (resolve_name(name, &ref) != RESOLVE_OK || !(ref == image.envelope.mailbox)) return nullptr;

  // 1, 2. Entry 0 with the first station; the peer is unknown until it answers.
  Station* station = station_table_add(image, image.envelope.mailbox);
  if (station == nullptr) return nullptr;
  std::memcpy(station->name, name, sizeof name);
  // 4. An image that carries a block takes its geometry from the block's header.
  const auto* block = static_cast<const unsigned char*>(image.envelope.data);
  if (block != nullptr && image.envelope.capacity >= BLOCK_HEADER_SIZE) {
    const uint16_t flags = get_header_flags(block);
    station->start = get_header_start(block);
    station->count = get_header_count(block);
    station->size_class = static_cast<uint8_t>(field_get(flags, HF_SIZE_CLASS));
    station->swap = static_cast<uint8_t>(field_get(flags, HF_SWAP));
    station->lsb_first = static_cast<uint8_t>(field_get(flags, HF_LSB_FIRST));
    station->flag10 = static_cast<uint8_t>(field_get(flags, HF_FLAG10));
    station->bit_origin1 = static_cast<uint8_t>(field_get(flags, HF_BIT_ORIGIN1));
  }
  // 5. index is the row number (station_table_add).
  station->mbx_index = 0;
  clear_block(station);
  return station;
}

int send_query(Station* station) {
  // 1.
  station->envelope.type_word = field_put(station->envelope.type_word, TW_MSG_TYPE, QUERY);
  // 2. The name and its terminator after the header.
  const std::size_t length = name_length(station);
  auto* block = obtain_block(station, BLOCK_HEADER_SIZE + length + 1);
  if (block == nullptr) return EXCH_E_NOMEMORY;
  // 3.
  if (const StationRow* row = station_row(station->index)) station->envelope.mailbox = row->mailbox;
  // 4. The rest of the header stays zero; send_message gives it format 3.
  put_name(block, station);
  // 5. The terminator is not sent: length 8 + the name length.
  const int result = send_message(station);
  release_block(station, block);
  return result;
}

int answer_query(Station* record) {
  // 1. Room for the query as peeked and a terminator behind its name.
  auto* block = obtain_block(record, std::size_t{record->envelope.length} + 9);
  if (block == nullptr) return EXCH_E_NOMEMORY;
  // 2.
  if (const int rc = take_message(record); rc != 0) {
    release_block(record, block);
    return rc;
  }
  // 3.
  const TagRef peer = record->envelope.mailbox;
  const auto sender = static_cast<uint8_t>(field_get(record->envelope.type_word, TW_NODE));
  // 4. Another node's reference means nothing here: its name does.
  if (sender != g_records.link.own_node) {
    if (const int rc = resolve_received_name(record); rc != 0) {
      release_block(record, block);
      const int sent = send_error_reply(record, rc);
      return sent != 0 ? sent : rc;
    }
  }
  // 5.
  record->envelope.type_word =
      field_put(record->envelope.type_word, TW_NODE, g_records.link.own_node);
  Station* station = queried_station(record);
  if (station == nullptr) {
    release_block(record, block);
    const int sent = send_error_reply(record, EXCH_E_NO_STATION);
    return sent != 0 ? sent : EXCH_E_NO_STATION;
  }
  // 6. The peer is known from its query.
  StationRow* row = station_row(station->index);
  row->peer_node = sender;
  row->peer_mailbox = peer;
  // 7. The reply is built in the received block when the station's name fits it.
  const std::size_t needed = BLOCK_HEADER_SIZE + name_length(station) + 1;
  if (record->envelope.capacity < needed) {
    auto* larger = static_cast<unsigned char*>(mem_obtain(needed));
    if (larger == nullptr) {
      release_block(record, block);
      return EXCH_E_NOMEMORY;
    }
    std::memcpy(larger, block, BLOCK_HEADER_SIZE);
    mem_release(block);
    block = larger;
    record->envelope.data = block;
    record->envelope.capacity = static_cast<uint16_t>(needed);
  }
  int result = prepare_envelope(station, block, record->envelope.capacity);
  if (result == 0) {
    station->envelope.type_word = field_put(station->envelope.type_word, TW_MSG_TYPE, QUERY_REPLY);
    // 8, 9. length 8 + the name length, then count becomes the station's count.
    put_name(block, station);
    result = send_message(station);
  }
  // 10.
  clear_block(station);
  release_block(record, block);
  return result;
}

int handle_query_reply(Station* record) {
  // 1. Room for the reply as peeked and a terminator behind its name.
  auto* block = obtain_block(record, std::size_t{record->envelope.length} + 1);
  if (block == nullptr) return EXCH_E_NOMEMORY;
  // 2.
  if (const int rc = take_message(record); rc != 0) {
    release_block(record, block);
    return rc;
  }
  // 3.
  const auto sender = static_cast<uint8_t>(field_get(record->envelope.type_word, TW_NODE));
  const TagRef peer = record->envelope.mailbox;
  // 4. No reply is sent to a reply.
  if (sender != g_records.link.own_node) {
    if (const int rc = resolve_received_name(record); rc != 0) {
      release_block(record, block);
      return rc;
    }
    record->envelope.type_word =
        field_put(record->envelope.type_word, TW_NODE, g_records.link.own_node);
  }
  // 5.
  Station* station = queried_station(record);
  if (station == nullptr) {
    release_block(record, block);
    return EXCH_E_NO_STATION;
  }
  // 6.
  StationRow* row = station_row(station->index);
  row->peer_node = sender;
  row->peer_mailbox = peer;
  // 7. The peer's geometry, whatever it is: conversions refuse the size classes they cannot
  //    convert, and requests are bounded by their block.
  const uint16_t flags = get_header_flags(block);
  station->start = get_header_start(block);
  station->count = get_header_count(block);
  station->size_class = static_cast<uint8_t>(field_get(flags, HF_SIZE_CLASS));
  station->swap = static_cast<uint8_t>(field_get(flags, HF_SWAP));
  station->lsb_first = static_cast<uint8_t>(field_get(flags, HF_LSB_FIRST));
  station->flag10 = static_cast<uint8_t>(field_get(flags, HF_FLAG10));
  station->bit_origin1 = static_cast<uint8_t>(field_get(flags, HF_BIT_ORIGIN1));
  // 8. The station handler reads the header from the shared buffer, where every station's
  //    message is: the copy holds the header alone.
  station->envelope = record->envelope;
  clear_block(station);
  if (station->default_buf != nullptr && station->default_capacity >= BLOCK_HEADER_SIZE) {
    station->envelope.data = station->default_buf;
    station->envelope.capacity = static_cast<uint16_t>(station->default_capacity & 0xFFFFu);
    station->envelope.length = BLOCK_HEADER_SIZE;
    std::memcpy(station->default_buf, block, BLOCK_HEADER_SIZE);
  }
  // 9. A handed-over copy: the handler takes nothing out of the mailbox.
  station->origin = 2;
  if (station->on_message != nullptr) station->on_message(station);
  // 10.
  release_block(record, block);
  return 0;
}

}  // namespace sb
