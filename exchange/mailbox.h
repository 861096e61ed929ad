// Mailbox primitives: every message of the exchange passes through these. They prepare a
// station's envelope and header for a request, send it to the station's destination mailbox,
// look at, take or drop the message at a position of the task's own mailbox, count the messages
// there and answer a request with an error reply.
//
// They work on a Station (config/records.h): its envelope, data block and mbx_index, with the
// task id of g_task and own_mailbox / own_node of g_records.link. Results are 0, an error number
// of the exchange (message_layout.h, and the two below) or the kernel's code (MV_GET_ERRNO).
// They never post status messages: their callers turn results into status messages and status
// values. A failed kernel call leaves held_count as it was; a refused type (50) or a message
// that does not fit its block (EXCH_E_TOO_LONG on a send) leaves the mailboxes untouched.
//
// Bytes received are outside input. After take_message the envelope's `length` is the number of
// bytes that actually arrived in the data block (never more than its capacity): whoever reads
// the payload (store, error number, query names) reads only below `length`. A taken message is
// refused whole when fewer than the 8 header bytes arrived (EXCH_E_SHORT) or when it was longer
// than the block it was taken into (EXCH_E_TOO_LONG, its tail cut off by the kernel); either
// way it has left the mailbox and held_count counts it gone.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Error numbers of the primitives beside those of message_layout.h.
inline constexpr int EXCH_E_TOO_LONG = 56;  // a message does not fit the block it is sent from
                                            // or taken into
inline constexpr int EXCH_E_SHORT = 57;     // a received message has fewer than 8 header bytes

// Continuous re-reads one pass can hold back (one per message it examines).
inline constexpr uint32_t PASS_REREAD_SLOTS = 64;

// The exchange's process-wide state besides the runtime records.
struct ExchangeState {
  // Messages at the head of own_mailbox that the task has examined and left in place:
  // positions below it are held messages.
  uint32_t held_count;
  // The earliest reply deadline or re-read of any station (liveness.h), 0 for none: the one
  // number a change cycle looks at.
  int64_t next_due_ms;
  // Messages the mailbox pass removed without a station to hand them to (refused, dropped
  // types, no station), held messages dropped beyond a station's share, and the pacing of the
  // pass's own statuses (no station).
  uint64_t refused;
  uint64_t held_dropped;
  StatusPace pass_pace;
  // Continuous stations whose next read waits for the end of the running pass (liveness.h);
  // in_pass while a pass runs.
  bool in_pass;
  uint32_t rereads_queued;
  Station* rereads[PASS_REREAD_SLOTS];
};
extern ExchangeState g_exchange;

// Puts g_exchange back to its start (tests, a restart in the same process).
void reset_exchange_state();

// Lets the held messages be examined again (a sync tag was released): held_count becomes 0 and
// own_mailbox is marked changed for the task, so that the next change cycle runs a mailbox
// pass even when no new message arrives; otherwise a held reply would wait for the next
// message and be taken one transfer late. 0, or the kernel's code of the marking (held_count is
// 0 either way).
int release_held_messages();

// The most messages one mailbox pass examines; the rest waits for the next change cycle (the
// pass marks own_mailbox changed), so that a full mailbox holds no cycle for long and the other
// watched tags are served in between.
inline constexpr uint32_t PASS_MESSAGE_LIMIT = 64;

// Sets up the station's envelope and header for a new request from the station's learnt
// geometry. With `buffer` the envelope takes it and `capacity`; with null the station's
// default_buf and the low 16 bits of default_capacity. `length` becomes 8; the header gets
// format 3, the station's start, count, size_class and flag bits 8-11; header bits 4-7 and the
// descriptor stay; type_word gets bit 6 cleared and own_node in its high byte (msg_type stays);
// `mailbox` becomes the station's StationTable mailbox. 0, or EXCH_E_NO_BUFFER (nothing
// changed) when the block chosen is null or smaller than a header.
int prepare_envelope(Station* station, unsigned char* buffer, uint16_t capacity);

// Puts the station's envelope and data block into its dest_mailbox, `length` set by the
// message type (message_length). 55: the envelope's mailbox is no tag; 54: dest_mailbox is no
// tag; 50: a type that is never sent; EXCH_E_NO_BUFFER: no block (data and default_buf null);
// EXCH_E_TOO_LONG: the elements that `count` and `size_class` announce pass the block's
// capacity (a bit block whose spare byte alone does not fit is sent without it, at capacity);
// else the kernel's code. On success the envelope keeps its `data`.
int send_message(Station* station);

// Takes the message at mbx_index out of own_mailbox into the station's envelope and data block
// (its own, or default_buf when it has none). The envelope's `length` on entry is taken as the
// message's length as peeked; on return it is the bytes received. 0 at once for a handed-over
// copy (origin 2); 60: mbx_index not below held_count; 63: no block to take it into; the
// kernel's code (held_count unchanged); EXCH_E_SHORT, EXCH_E_TOO_LONG (see above; the message
// is gone). A received header of format 3 or more with `swapped` set is swapped in place.
int take_message(Station* station);

// Removes the message at mbx_index from own_mailbox without copying its data. 0 at once for
// origin 2; 60; the kernel's code.
int discard_message(Station* station);

// Copies the envelope of the message at mbx_index without removing it (data null, capacity 0,
// length the message's length). 52 when there is no message at the position; the kernel's code.
int peek_message(Station* station);

// Copies the envelopes of up to `capacity` messages of own_mailbox from position `first` on,
// as peek_message copies one, and sets *number to how many (0 when none lies there). The
// messages stay. 0 or the kernel's code.
int query_messages(uint32_t first, MailboxEnvelope* envelopes, uint32_t capacity,
                   uint32_t* number);

// Number of messages in own_mailbox. 0 or the kernel's code.
int count_messages(uint32_t* count);

// Answers the request in the station's envelope (QUERY, READ_REQUEST, WRITE_REQUEST) with the
// matching error type carrying `error_number`, in a 12-byte block of its own; the envelope's
// `data`, `capacity` and `length` are cleared afterwards. Any other type: nothing is sent,
// result 0. 2 when no block can be had, else the result of send_message.
int send_error_reply(Station* station, int error_number);

// Exchanges the two bytes of each of the four header words of the station's data block. Does
// nothing when the block is null or holds less than a header.
void swap_header(Station* station);

}  // namespace sb
