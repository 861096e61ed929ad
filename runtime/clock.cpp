/*
 * Gives milliseconds from the installed handler if there is one, else from the steady clock.
 */
#include "runtime/clock.h"

#include <chrono>

namespace sb {
namespace {
ClockHandler g_clock_handler = nullptr;
}

int64_t now_ms() {
  if (g_clock_handler != nullptr) return g_clock_handler();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast truncates: 1.9 ms reads as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

ClockHandler set_clock_handler(ClockHandler handler) {
  // Saved before the overwrite, so that a caller can reinstall it.
  const ClockHandler previous = g_clock_handler;
  g_clock_handler = handler;
  return previous;
}

}  // namespace sb
