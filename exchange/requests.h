// Requests of a station: block read, block write and single-item write, each started by a tag
// change (change callbacks, user word and the changed tag's value record).
#pragma once

#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Read trigger callback; user word = station_user_word. Result 0.
int request_block_read(uint32_t user, TaskValue value);
// Write trigger callback; user word = station_user_word. Result 0.
int request_block_write(uint32_t user, TaskValue value);
// Item tag callback of a station with a write mode; user word = item_user_word. Result: that
// of send_message.
int request_item_write(uint32_t user, TaskValue value);

// The same as the trigger callbacks with a value of 1, for the exchange's own callers
// (query reply, continuous reads, hold release).
void start_block_read(Station* station);
void start_block_write(Station* station);

// Sends the station's read request (a forced write to its mailbox tag for a peer on the own
// node). 0 or the error of the step that failed.
int send_read_request(Station* station);

}  // namespace sb
