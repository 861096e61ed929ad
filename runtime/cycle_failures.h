// Failed change cycles of the main loop: each is reported, the task keeps running, and a
// failure that keeps coming back is paced so that neither the status tags, the log nor the
// processor are flooded by it.
//
// Rules, for each failed cycle (result not 0) at time `now_ms`:
// - A result other than the last one posted: "MV_CHG_WAIT" with status 2 and the result, at
//   once. Repeats of the previous result that were counted and not yet posted are posted first
//   (see below), so no count is lost.
// - The same result again: counted; once CYCLE_REPEAT_INTERVAL_MS have passed since the last
//   post, "MV_CHG_WAIT_REPEAT" is posted with status 2, the result and the number of failures
//   counted since that post (this one included). A catalogue without that key gives the count
//   no text: "MV_CHG_WAIT" is posted with the result alone instead.
// - After CYCLE_FAILURES_BEFORE_PAUSE failed cycles in a row (of any results), every further
//   failed cycle is followed by a pause of CYCLE_FAILURE_PAUSE_MS (task/pause.h), so a wait that
//   fails at once cannot make the loop spin. A cycle that succeeds ends the run of failures.
//
// A successful cycle does not forget the last result posted: the same failure coming back a
// moment later is still a repeat. Repeats counted when the failures stop stay unposted until a
// failure comes again (a success posts nothing: status 2 would then stand over a task that
// works again).
#pragma once

#include <cstdint>

namespace sb {

inline constexpr int64_t CYCLE_REPEAT_INTERVAL_MS = 1000;
inline constexpr int CYCLE_FAILURES_BEFORE_PAUSE = 10;
inline constexpr int CYCLE_FAILURE_PAUSE_MS = 20;

// The pacing's one state record.
struct CycleFailures {
  bool any_posted;          // false until the first failure was posted
  int last_result;          // result of the last post
  int64_t last_post_ms;     // when it was posted
  uint32_t unposted;        // failures with last_result counted since then
  uint32_t in_a_row;        // failed cycles since the last cycle that succeeded
};
extern CycleFailures g_cycle_failures;

// Applies the rules to one cycle's result (0 for a cycle that succeeded).
void note_cycle_result(int result, int64_t now_ms);

// The same with the steady clock's time, as the main loop calls it.
void note_cycle_result(int result);

// Back to the process-start state: nothing posted, nothing counted.
void reset_cycle_failures();

}  // namespace sb
