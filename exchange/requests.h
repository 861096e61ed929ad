// Requests of a station: block read, block write and single-item write, each started by a tag
// change (change callbacks, user word and the changed tag's value record).
//
// A request goes out only once the peer is known: a block read or block write before that is
// remembered (read_deferred, write_deferred) for the query reply; a single-item write is
// dropped. Hold states drop triggers. Every request is built in the shared buffer just before
// it is sent. Failures post a status and, for a block or item write, may report the write's
// completion: mailbox count failed ("MV_COUNT_MBX", code + 400), destination full ("MAX_MSG",
// 469), the items' read failed ("MV_READ", code + 400), elements that do not fit the buffer
// ("IMX_BLOCK_SIZE", 56: nothing is built or sent); without a completion: "IMX_DS_TRIGGER",
// "EX_MSG", "EW_CONV", "EX_CONVERT", "IMX_SEND". In bit-addressed blocks each item's bit is
// written at its own address in the block sent (counted from the block's first address).
#pragma once

#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Read trigger callback; user word = station_user_word. Result 0.
int request_block_read(uint32_t user, TaskValue value);
// Write trigger callback; user word = station_user_word. Result 0.
int request_block_write(uint32_t user, TaskValue value);
// Item tag callback of a station with a write mode; user word = item_user_word. Result 0 (a
// failed send is posted, "IMX_SEND", and does not end the change cycle).
int request_item_write(uint32_t user, TaskValue value);

// The same as the trigger callbacks with a value of 1, for the exchange's own callers
// (query reply, continuous reads, hold release).
void start_block_read(Station* station);
void start_block_write(Station* station);

// Sends the station's read request (a forced write to its mailbox tag for a peer on the own
// node). 0 or the error of the step that failed.
int send_read_request(Station* station);

}  // namespace sb
