// Station handshake tags: the hold and sync callbacks, and the completion report that writes a
// station's status, sync and ready tags when a transfer ends.
//
// A control tag that is not configured, or not of its kind (status analog; ready digital; sync
// digital or analog), is left alone. Failed writes post "MV_WRITE" or "MV_F_WRITE" (code + 400)
// and the rest of the report goes on. A sync release (0) clears the busy state and sets
// held_count to 0 for every station; releasing the read hold of a continuous station starts a
// read at once. User words that name no station do nothing.
#pragma once

#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

enum TransferKind : int {
  TRANSFER_READ = 0,
  TRANSFER_WRITE = 1,
  TRANSFER_RECEIVE = 2,
};

// Change callbacks on the hold and sync tags; user word = station_user_word. Result 0.
int on_read_hold(uint32_t user, TaskValue value);
int on_write_hold(uint32_t user, TaskValue value);
int on_rcv_hold(uint32_t user, TaskValue value);
int on_read_sync(uint32_t user, TaskValue value);
int on_write_sync(uint32_t user, TaskValue value);
int on_rcv_sync(uint32_t user, TaskValue value);

// Writes the status tag (status value), the kind's sync tag (kind + 1, then dispatched at once)
// and forces the kind's ready tag to 1, in that order.
void report_completion(Station* station, TransferKind kind, int status_value);

// The sync part of report_completion.
void set_sync_tag(Station* station, TransferKind kind);

}  // namespace sb
