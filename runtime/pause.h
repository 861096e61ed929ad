// The task's fixed pauses (start-up, before a fatal stop, a mailbox pass that finds only held
// messages). Everything else waits in the kernel.
#pragma once

namespace sb {

// Sleeps for the given time, or hands it to the installed handler.
void pause_ms(int milliseconds);

// Test seam: a handler that takes every pause instead of sleeping (null restores sleeping).
// Gives the previous handler.
using PauseHandler = void (*)(int milliseconds);
PauseHandler set_pause_handler(PauseHandler handler);

}  // namespace sb
