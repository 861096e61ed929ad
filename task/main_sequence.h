// The task from start-up to stop: identity, registration, catalogue, "START", the change cycles
// of the main loop until the kernel asks the task to stop, and the stop itself.
#pragma once

namespace sb {

// Never returns: the task ends through stop_task (exit code 0 after a requested stop, 1 after
// a fatal error) or, when the kernel refuses it, through process_exit(1) with nothing posted.
[[noreturn]] void task_main();

// Start-up alone (identity to "RUN"): returns once the task is running, with its change cycle
// not yet entered; a start that fails ends the process as task_main does. task_main is this
// followed by the main loop. Hosts that drive the change cycle on their own thread (the fuzz
// targets, the fault walks) start the task with it and then call wait_changes themselves.
void task_start();

}  // namespace sb
