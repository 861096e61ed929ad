// The one way the process ends. The task's stop ends here; tests that run the whole task, start
// to stop, install a handler that records the code and unwinds back to the test instead of
// ending the test process.
#pragma once

namespace sb {

// Handler called with the exit code in place of ending the process. It must not return (a test
// handler throws or longjmps back to its test); if it does, the process ends all the same.
using ProcessExitHandler = void (*)(int exit_code);

// Installs a handler, or restores the real exit with null. Gives the previous handler.
ProcessExitHandler set_process_exit_handler(ProcessExitHandler handler);

[[noreturn]] void process_exit(int exit_code);

}  // namespace sb
