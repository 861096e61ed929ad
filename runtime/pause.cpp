/*
 * Routes each pause to one shared handler pointer, or to a sleep of the calling thread while it is
 * null; callers restore the returned previous handler.
 */
#include "runtime/pause.h"

#include <chrono>
#include <thread>

namespace sb {
namespace {
PauseHandler g_pause_handler = nullptr;
}

void pause_ms(int milliseconds) {
  if (g_pause_handler != nullptr) {
    g_pause_handler(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

PauseHandler set_pause_handler(PauseHandler handler) {
  PauseHandler previous = g_pause_handler;
  g_pause_handler = handler;
  return previous;
}

}  // namespace sb
