// The task from start-up to stop: identity, registration, catalogue, "START", the change cycles
// of the main loop until the kernel asks the task to stop, and the stop itself.
#pragma once

namespace sb {

// Never returns: the task ends through stop_task (exit code 0 after a requested stop, 1 after
// a fatal error) or, when the kernel refuses it, through process_exit(1) with nothing posted.
[[noreturn]] void task_main();

}  // namespace sb
