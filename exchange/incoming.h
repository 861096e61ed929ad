// Incoming messages: the mailbox pass that runs when own_mailbox changes, and the message
// handler of every configured station.
//
// The walk of a block reads straight down: pass -> station handler -> store -> conversion plan
// -> one kernel write.
#pragma once

#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Change callback on own_mailbox; both arguments are ignored. 0, or the error that ends the
// pass.
int on_mailbox_change(uint32_t user, TaskValue value);

// The Station that the message in the record belongs to, or null; may rewrite the record's
// mailbox to the station's own.
Station* find_station(Station* record);

// The on_message callback of every configured station. Result 0.
int handle_station_message(Station* station);

}  // namespace sb
