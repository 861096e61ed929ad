#include "runtime/cycle_failures.h"

#include <chrono>

#include "runtime/catalogue.h"
#include "runtime/pause.h"
#include "runtime/status.h"

namespace sb {

CycleFailures g_cycle_failures = {};

namespace {

// The repeats counted since the last post, with their count when the catalogue can show it.
void post_repeats(int result, uint32_t count) {
  if (catalogue_defines("MV_CHG_WAIT_REPEAT")) {
    post_status("MV_CHG_WAIT_REPEAT", STATUS_FAILED, result, count);
  } else {
    post_status("MV_CHG_WAIT", STATUS_FAILED, result);
  }
}

}  // namespace

void note_cycle_result(int result, int64_t now_ms) {
  CycleFailures& f = g_cycle_failures;
  if (result == 0) {
    f.in_a_row = 0;
    return;
  }

  // 1. Post, count, or post the count.
  if (!f.any_posted || result != f.last_result) {
    if (f.any_posted && f.unposted > 0 && catalogue_defines("MV_CHG_WAIT_REPEAT")) {
      post_status("MV_CHG_WAIT_REPEAT", STATUS_FAILED, f.last_result, f.unposted);
    }
    post_status("MV_CHG_WAIT", STATUS_FAILED, result);
    f = CycleFailures{true, result, now_ms, 0, f.in_a_row};
  } else if (now_ms - f.last_post_ms >= CYCLE_REPEAT_INTERVAL_MS) {
    post_repeats(result, f.unposted < UINT32_MAX ? f.unposted + 1 : f.unposted);
    f.last_post_ms = now_ms;
    f.unposted = 0;
  } else if (f.unposted < UINT32_MAX) {
    ++f.unposted;
  }

  // 2. A run of failures is slowed down, so that a wait that fails at once cannot spin.
  if (f.in_a_row < UINT32_MAX) ++f.in_a_row;
  if (f.in_a_row > static_cast<uint32_t>(CYCLE_FAILURES_BEFORE_PAUSE)) {
    pause_ms(CYCLE_FAILURE_PAUSE_MS);
  }
}

void note_cycle_result(int result) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  note_cycle_result(result, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void reset_cycle_failures() { g_cycle_failures = CycleFailures{}; }

}  // namespace sb
