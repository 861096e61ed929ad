// Fault injection for tests: the host chooses which MV_ calls fail and with which code. The gate
// that applies the plan to each call is take_injected_fault (kernel_state.cpp).
#include <string>

#include "platform/mvkernel/kernel_state.h"

using namespace sb;

void mvk_fail_next(const char* operation, int n, int code) {
  KernelLock lock(g_kernel.mutex);
  if (operation == nullptr) return;
  if (n <= 0) {
    g_kernel.next_failures.erase(operation);
    return;
  }
  g_kernel.next_failures[operation] = InjectedFault{n, code};
}

void mvk_fail_nth_call(unsigned long nth, int code) {
  KernelLock lock(g_kernel.mutex);
  g_kernel.nth_call_countdown = nth;
  g_kernel.nth_call_code = code;
}

unsigned long mvk_calls() {
  KernelLock lock(g_kernel.mutex);
  return g_kernel.calls;
}
