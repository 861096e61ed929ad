/*
 * Decides from one slot's state whether a status is due and updates that state; the caller logs
 * and posts what the verdict carries.
 */
#include "runtime/status_pacing.h"

namespace sb {
namespace {

// Saturates at UINT32_MAX; comparing with the difference keeps the check itself from overflowing.
uint32_t counted(uint32_t n, uint32_t more) { return n > UINT32_MAX - more ? UINT32_MAX : n + more; }

}  // namespace

PaceVerdict pace_status(StatusPace* pace, uint64_t identity, int64_t now) {
  PaceVerdict verdict{false, 0, 0, 0};
  if (!pace->any_posted || now - pace->interval_start >= STATUS_REPEAT_INTERVAL_MS) {
    pace->interval_start = now;
    pace->new_posted = 0;
  }
  if (!pace->any_posted || identity != pace->identity) {
    if (pace->any_posted && pace->new_posted >= STATUS_NEW_PER_INTERVAL) {
      // Over the interval's budget: counted, and its repeats paced from here on.
      pace->suppressed = counted(pace->suppressed, counted(pace->unposted, 1));
      // last_post_ms stays as it was, so repeats of this unposted status wait from the last real
      // post.
      pace->identity = identity;
      pace->unposted = 0;
      return verdict;
    }
    verdict.post = true;
    verdict.flushed = pace->any_posted ? pace->unposted : 0;
    // Read before the assignment below zeroes the counter.
    verdict.suppressed = pace->suppressed;
    *pace = StatusPace{identity, now, 0, true, pace->interval_start, pace->new_posted + 1, 0};
    return verdict;
  }
  if (now - pace->last_post_ms >= STATUS_REPEAT_INTERVAL_MS) {
    verdict.post = true;
    // Posted at 1000, repeated at 1001, 1500 and 1999: at 2000 this gives 3 + 1 = 4.
    verdict.repeats = counted(pace->unposted, 1);
    verdict.suppressed = pace->suppressed;
    pace->last_post_ms = now;
    pace->unposted = 0;
    pace->suppressed = 0;
    return verdict;
  }
  pace->unposted = counted(pace->unposted, 1);
  return verdict;
}

}  // namespace sb
