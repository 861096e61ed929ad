// The task's clock: milliseconds of a steady clock, for reply timeouts, back-offs and the pacing
// of repeated statuses. Never the wall clock: a clock set back must not hold a timeout for good.
#pragma once

#include <cstdint>

namespace sb {

// Milliseconds since some fixed point of the process (steady, never going back), or the
// installed handler's time.
int64_t now_ms();

// Test seam: a handler that gives the time instead of the steady clock (null restores it), so
// that timeouts and pacing are tested without waiting. Gives the previous handler.
using ClockHandler = int64_t (*)();
ClockHandler set_clock_handler(ClockHandler handler);

}  // namespace sb
