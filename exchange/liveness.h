// Liveness of the running exchange: what keeps a station moving whatever its peer does.
//
// - Reads in flight are counted: one per read request sent (or same-node signal), one off per
//   READ_REPLY or READ_ERROR that answers one. A READ_REPLY is stored only while one is in
//   flight; BLOCK_READ_OUTSTANDING is set exactly while the count is above 0. A continuous
//   station has at most one read in flight: a start while one is outstanding sends nothing,
//   and its answer starts the next. Inside a mailbox pass that next read goes out when the pass
//   ends (continue_reading), so that a reply the peer sent twice, both in the mailbox, finds no
//   read in flight the second time and is dropped instead of starting a second chain of reads.
// - Writes in flight are counted the same way (a block or single-item write sent, a WRITE_REPLY
//   or WRITE_ERROR): a WRITE_REPLY that answers no write is dropped, so a duplicated one does
//   not complete a write twice.
// - Reply timeout (g_task.reply_timeout_ms, option "-T"; 0: none): a read or write in flight
//   whose reply has not come within it after the request (after the previous reply, when
//   several are in flight) is given up: "IMX_TIMEOUT" (paced), its completion reported with
//   EXCH_E_NO_REPLY, nothing of that kind in flight any more, and a continuous station reads
//   again at once.
// - Back-off: a continuous read refused when sent (or refused before it is sent) and a READ_ERROR
//   of a continuous station make the next read wait, READ_BACKOFF_FIRST_MS first, doubling up to
//   READ_BACKOFF_MAX_MS; a stored READ_REPLY ends the back-off.
// - Deadlines and re-reads are served after every change cycle (serve_deadlines, the change
//   cycle's hook): one comparison of the clock with g_exchange.next_due_ms, the earliest of
//   them, and a walk over the stations only when that has come. They need the cycle: a kernel
//   that never ends an idle wait (no change, no wait limit) holds them until something changes.
// - Holding: the messages a station holds in the shared own mailbox (its sync tag set) are
//   bounded by its share, hold_limit(): HOLD_BUDGET messages (half the kernel's 1000 of a
//   mailbox) shared out among the stations, at least HOLD_LIMIT_MIN and at most HOLD_LIMIT_MAX
//   each. A station at its share that is to hold one more drops its oldest held message
//   instead ("IMX_HELD_DROP", paced; counted in g_exchange.held_dropped), so that its consumer
//   is handed the newest data and no station's backlog fills the mailbox for the others.
// - Statuses of a station go through its own pacing slot (post_station_status): the same
//   status again is posted at most once a second, with its count (runtime/status_pacing.h).
#pragma once

#include <cstdint>

#include "config/records.h"
#include "runtime/status.h"
#include "runtime/status_pacing.h"

namespace sb {

inline constexpr uint32_t HOLD_BUDGET = 500;
inline constexpr uint32_t HOLD_LIMIT_MIN = 2;
inline constexpr uint32_t HOLD_LIMIT_MAX = 16;

// The most messages one station may hold, for the configured number of stations.
uint32_t hold_limit();

// The station is to hold the message at `position` of the own mailbox (its kind's sync tag is
// set): within its share it is counted; beyond it the station's oldest held message is removed
// first. 0, or the kernel's code when the held messages could not be looked at or removed (the
// message is held all the same).
int hold_message(Station* station, uint32_t position);

// Completion value of a request whose reply did not come within the reply timeout. Beside
// the exchange's numbers (2, 50..63, 56 and 57 of our own), kernel codes + 400 and 469.
inline constexpr int EXCH_E_NO_REPLY = 58;

inline constexpr uint32_t READ_BACKOFF_FIRST_MS = 100;
inline constexpr uint32_t READ_BACKOFF_MAX_MS = 5000;

// A read request of the station went out.
void note_read_sent(Station* station);
// A READ_REPLY or READ_ERROR arrived: true (and one read off) when a read was in flight, false
// when none was (the message answers nothing the task asked).
bool note_read_answered(Station* station);

// The same for writes.
void note_write_sent(Station* station);
bool note_write_answered(Station* station);

// A continuous station's read was refused or answered with an error: the next one waits for the
// back-off. A stored reply ends it (end_backoff).
void back_off_reading(Station* station);
void end_backoff(Station* station);
// True while a continuous station waits for its back-off to pass.
bool backing_off(const Station* station);

// The change cycle's hook: gives up the requests whose reply is overdue and starts the re-reads
// whose back-off has passed. Cheap when nothing is due.
void serve_deadlines();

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
