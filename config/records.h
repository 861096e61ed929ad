// The runtime records that the configuration is loaded into and that the exchange and the
// conversions work on for the whole run: one Station and StationBlock per configured station,
// the StationTable that finds a station by mailbox, one BlockItem per tag element, and the
// task's link record ImxLink.
//
// Plain data, fields in their documented order. Addresses (pointers) have the host's width;
// every other field has its stated width. Nothing here is ever overlaid on file or message
// bytes. Creation, growth, lookups and the process-wide instance are in station_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mvkernel/mvkernel.h"
#include "runtime/status_pacing.h"

namespace sb {

struct Station;
struct StationBlock;
struct ConversionPlan;  // convert/conversion_plan.h

// The one message buffer that every station builds its requests in and takes block messages
// into: an 8-byte header and at most MESSAGE_PAYLOAD_MAX payload bytes.
inline constexpr std::size_t MESSAGE_BUFFER_SIZE = 4120;
inline constexpr std::size_t MESSAGE_PAYLOAD_MAX = MESSAGE_BUFFER_SIZE - 8;

inline constexpr std::size_t STATION_NAME_SIZE = 50;  // 49 characters and the terminator

// Both words of a StationTable peer_mailbox until the peer has answered.
inline constexpr uint16_t PEER_UNKNOWN = 0xFFFF;

// A station's message callback (handle_station_message for every configured station).
// Result 0, or an error number of the exchange.
using StationCallback = int (*)(Station* station);

struct Station {
  char name[STATION_NAME_SIZE];  // station name = name of its mailbox tag; sent in its QUERY
  // The peer's block geometry, learnt from its QUERY_REPLY; 0 after loading.
  uint16_t start;        // address of the first element
  uint16_t count;        // number of elements
  uint8_t size_class;    // bytes per element: 0 bit-addressed, 1, 2, 4, 8
  uint8_t swap;          // 1: peer words are most significant byte first
  uint8_t lsb_first;     // 1: bits are numbered from the least significant bit
  uint8_t flag10;        // header flag bit 10, carried into the station's requests
  uint8_t bit_origin1;   // 1: item bit numbers start at 1
  int32_t index;         // position in the StationTable: 1, 2, ... for configured stations
  uint16_t origin;       // where the message in `envelope` came from; 2 = a handed-over copy
  MailboxEnvelope envelope;    // the station's message; `mailbox` = the station's mailbox
  TagRef dest_mailbox;         // the peer's mailbox that requests go to
  unsigned char* default_buf;  // the shared message buffer
  uint32_t default_capacity;   // MESSAGE_BUFFER_SIZE
  uint32_t mbx_index;          // position in the own mailbox of the message being handled
  StationBlock* block;         // null for entry 0
  StationCallback on_message;  // null for entry 0
};

// One row of the StationTable.
struct StationRow {
  Station* station;
  TagRef mailbox;       // the station's own mailbox tag; entry 0: own_mailbox
  TagRef peer_mailbox;  // learnt from the QUERY_REPLY; PEER_UNKNOWN twice until then
  uint8_t peer_node;    // learnt from the QUERY_REPLY; the own node until then; entry 0: 0
};

// Entry 0 (the task itself) first, then the stations in registration order. Rows may move when
// the table grows; the Station records they point to never move.
struct StationTable {
  StationRow* rows;
  uint32_t count;     // rows in use
  uint32_t capacity;  // rows obtained
};

// accept_flags bits: what the task serves for peers itself.
inline constexpr uint16_t ACCEPT_QUERY = 0x0001;
inline constexpr uint16_t ACCEPT_READ_REQUEST = 0x0002;
inline constexpr uint16_t ACCEPT_WRITE_REQUEST = 0x0004;

struct ImxLink {
  int16_t task_id;        // the task's kernel task id
  TagRef own_mailbox;     // where every message for the task arrives
  uint8_t own_node;       // low byte of the task's "-LS" number
  uint16_t accept_flags;  // ACCEPT_* bits
};

// One tag element of a station.
struct BlockItem {
  Station* station;
  uint16_t kind;            // TagKind of the tag
  uint16_t address;         // element address in the peer's block
  uint16_t bit_or_length;   // bit (BIT), length (TEXT), sign bit (SIGNED_FIELD), bytes (TIMn)
  uint16_t conversion;      // ConversionCode
  uint16_t descriptor;      // value descriptor of a single-item write (item_descriptor)
  char* text;               // TAG_MESSAGE: text_capacity + 1 zero-filled bytes; else null
  uint16_t text_capacity;   // TAG_MESSAGE: capacity of `text`; else 0
  uint16_t base_address;    // `address` of the item record's first element
  uint8_t continued;        // 0 for an item record's first element, 1 for the others
  // As loaded, before any peer's element size moved the element: every QUERY_REPLY places
  // the item again from these, so that a second reply does not move it twice.
  uint16_t loaded_address;
  uint16_t loaded_bit_or_length;
  uint16_t loaded_descriptor;
};

// StationBlock flags bits.
inline constexpr uint8_t BLOCK_READ_ENABLED = 0x01;
inline constexpr uint8_t BLOCK_WRITE_TRIGGER = 0x02;  // the block-write trigger is registered
inline constexpr uint8_t BLOCK_WRITE_MODE1 = 0x04;    // item changes written, typed where it fits
inline constexpr uint8_t BLOCK_WRITE_MODE2 = 0x08;    // item changes written in block format
inline constexpr uint8_t BLOCK_RECEIVE = 0x10;        // unsolicited RECEIVE data is taken
inline constexpr uint8_t BLOCK_READ_OUTSTANDING = 0x20;
inline constexpr uint8_t BLOCK_READ_DEFERRED = 0x40;   // read waits for the QUERY_REPLY
inline constexpr uint8_t BLOCK_WRITE_DEFERRED = 0x80;  // block write waits for the QUERY_REPLY

// addr_min of a block that has no item yet.
inline constexpr uint16_t ADDR_MIN_NONE = 0xFFFF;

// `values` holds one kernel value slot per item, packed (value_slot_size of each item's kind,
// at value_offsets[i]); it is obtained with this many bytes per item, more than any packing
// needs.
inline constexpr std::size_t VALUE_AREA_STRIDE = TASK_VALUE_SIZE;
static_assert(MESSAGE_SLOT_SIZE <= VALUE_AREA_STRIDE && 8 <= VALUE_AREA_STRIDE);

struct StationBlock {
  uint16_t max_queued;      // most messages waiting in dest_mailbox before a request is refused
  uint16_t addr_min;        // lowest item address; ADDR_MIN_NONE until an item is loaded
  uint16_t addr_span;       // highest item address - addr_min + 1
  uint32_t item_count;      // BlockItems (tag elements)
  TagRef* item_tags;        // item_count references, in item order
  unsigned char* values;    // item_count * VALUE_AREA_STRIDE bytes of packed value slots
  uint16_t* value_offsets;  // item_count byte offsets into `values`
  BlockItem* items;         // item_count items
  uint16_t addressing;      // 1: item addresses are absolute; else they count from `start`
  uint8_t flags;            // BLOCK_* bits
  uint8_t read_continuous;  // 1: reads are enabled without a digital read trigger
  TagRef status_tag;
  TagRef read_ready, write_ready, rcv_ready;  // forced 1 when a transfer completes
  TagRef read_sync, write_sync, rcv_sync;     // 1, 2, 3 when a transfer completes
  uint32_t read_hold_state, write_hold_state, rcv_hold_state;  // 1 while the hold tag is set
  uint32_t read_busy, write_busy, rcv_busy;  // nonzero while the sync tag is set
  // The block's conversion plan (built at the end of loading and after each geometry change;
  // null: item by item), and addr_span as loaded, before any geometry step widened it.
  ConversionPlan* plan;
  uint16_t loaded_addr_span;
  // Liveness (exchange/liveness.h): requests sent and not yet answered, when the oldest
  // unanswered one is given up (0: no deadline), when a continuous station reads again after a
  // refusal or an error reply (0: not waiting) and the back-off that follows the next one, the
  // messages the station holds in the own mailbox, and the pacing of its statuses.
  uint16_t reads_in_flight;
  uint16_t writes_in_flight;
  int64_t read_deadline_ms;
  int64_t write_deadline_ms;
  int64_t reread_at_ms;
  uint32_t read_backoff_ms;
  uint32_t held_messages;
  StatusPace status_pace;
};

}  // namespace sb
