// The task's fixed pauses (start-up, before a fatal stop, a mailbox pass that finds only held
// messages). Everything else waits in the kernel.
#pragma once

#include <chrono>
#include <thread>

namespace sb {

inline void pause_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace sb
