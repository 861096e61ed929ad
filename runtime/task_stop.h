// The one way the task ends, and the stop test of the main loop.
#pragma once

namespace sb {

// Exit codes of the process.
enum ExitCode : int { EXIT_STOPPED = 0, EXIT_FATAL = 1 };

// 0: posts "STOP" with status 0. Otherwise (a fatal error whose message the caller has just
// posted) pauses one second and writes 0 to the status tag alone, so the message tag keeps the
// error's text. Then leaves the kernel, closes the log and ends the process with `exit_code`.
[[noreturn]] void stop_task(int exit_code);

// True when the change wait said the task is to stop, or the kernel says so now. Otherwise it
// clears the wait outcome and gives false.
bool stop_requested();

}  // namespace sb
