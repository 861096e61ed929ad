// Mailbox primitives: every message of the exchange passes through these. They prepare a
// station's envelope and header for a request, send it to the station's destination mailbox,
// look at, take or drop the message at a position of the task's own mailbox, count the messages
// there and answer a request with an error reply.
//
// They work on a Station (config/records.h): its envelope, data block and mbx_index. Results are
// 0, an error number of the exchange (message_layout.h) or the kernel's code (MV_GET_ERRNO).
// They never post status messages: their callers turn results into status messages and status
// values. A failed kernel call leaves held_count as it was; a refused type (50) leaves the
// mailbox untouched.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// The exchange's process-wide state besides the runtime records.
struct ExchangeState {
  // Messages at the head of own_mailbox that the task has examined and left in place:
  // positions below it are held messages.
  uint32_t held_count;
};
extern ExchangeState g_exchange;

// Puts g_exchange back to its start (tests, a restart in the same process).
void reset_exchange_state();

// Sets up the station's envelope and header for a new request from the station's learnt
// geometry. With `buffer` (a data address and `capacity`) the envelope takes them; with null
// the station's default_buf. Result 0.
int prepare_envelope(Station* station, unsigned char* buffer, uint16_t capacity);

// Puts the station's envelope and data block into its dest_mailbox.
int send_message(Station* station);

// Takes the message at mbx_index out of own_mailbox into the station's envelope and data block.
int take_message(Station* station);

// Removes the message at mbx_index from own_mailbox without copying its data.
int discard_message(Station* station);

// Copies the envelope of the message at mbx_index without removing it.
int peek_message(Station* station);

// Number of messages in own_mailbox.
int count_messages(uint32_t* count);

// Answers the request in the station's envelope with the matching error type.
int send_error_reply(Station* station, int error_number);

// Exchanges the two bytes of each of the four header words of the station's data block.
void swap_header(Station* station);

}  // namespace sb
