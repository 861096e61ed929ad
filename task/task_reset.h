// The task's process-wide state, all of it, back to the state of a process that has just
// started, so that a host or a test can run the task again in the same process without
// reaching into each module.
//
// Reset: the task context (an open log file is closed), the catalogue, the date and time
// layouts and the date-time text format, the watch table, the runtime records (stations, link,
// message buffer), the exchange state, the main loop's failure pacing and the memory seam's
// counters and failure plan. Not reset: the kernel (mvk_reset is the host's), and the seams a
// host installs (pause handler, process-exit handler, console stub).
//
// Every new piece of process-wide state of the task is reset here, and only here.
#pragma once

namespace sb {

void reset_task_state();

}  // namespace sb
