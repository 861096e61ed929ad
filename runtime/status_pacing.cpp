#include "runtime/status_pacing.h"

namespace sb {

PaceVerdict pace_status(StatusPace* pace, uint64_t identity, int64_t now) {
  PaceVerdict verdict{false, 0, 0};
  if (!pace->any_posted || identity != pace->identity) {
    verdict.post = true;
    verdict.flushed = pace->any_posted ? pace->unposted : 0;
    *pace = StatusPace{identity, now, 0, true};
    return verdict;
  }
  if (now - pace->last_post_ms >= STATUS_REPEAT_INTERVAL_MS) {
    verdict.post = true;
    verdict.repeats = pace->unposted < UINT32_MAX ? pace->unposted + 1 : pace->unposted;
    pace->last_post_ms = now;
    pace->unposted = 0;
    return verdict;
  }
  if (pace->unposted < UINT32_MAX) ++pace->unposted;
  return verdict;
}

}  // namespace sb
