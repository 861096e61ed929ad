// Liveness of the running exchange: what keeps a station moving whatever its peer does.
//
// - Reads in flight are counted: one per read request sent (or same-node signal), one off per
//   READ_REPLY or READ_ERROR that answers one. A READ_REPLY is stored only while one is in
//   flight; BLOCK_READ_OUTSTANDING is set exactly while the count is above 0. A continuous
//   station has at most one read in flight: a start while one is outstanding sends nothing,
//   and its answer starts the next. Inside a mailbox pass that next read goes out when the pass
//   ends (continue_reading), so that a reply the peer sent twice, both in the mailbox, finds no
//   read in flight the second time and is dropped instead of starting a second chain of reads.
// - Statuses of a station go through its own pacing slot (post_station_status): the same
//   status again is posted at most once a second, with its count (runtime/status_pacing.h).
#pragma once

#include <cstdint>

#include "config/records.h"
#include "runtime/status.h"
#include "runtime/status_pacing.h"

namespace sb {

// A read request of the station went out.
void note_read_sent(Station* station);
// A READ_REPLY or READ_ERROR arrived: true (and one read off) when a read was in flight, false
// when none was (the message answers nothing the task asked).
bool note_read_answered(Station* station);

// The next read of a continuous station: queued for the end of the running mailbox pass, or
// started at once outside a pass (or when the queue is full).
void continue_reading(Station* station);
// Starts the reads queued during a pass; the pass calls it as it ends.
void start_queued_reads();

// post_status paced by the station's slot (a station without a block: unpaced).
template <typename... Args>
void post_station_status(Station* station, const char* key, int status, Args... args) {
  if (station != nullptr && station->block != nullptr) {
    post_status_paced(&station->block->status_pace, key, status, args...);
  } else {
    post_status(key, status, args...);
  }
}

}  // namespace sb
