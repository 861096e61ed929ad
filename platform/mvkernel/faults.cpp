// Fault injection for tests: the host chooses which MV_ calls fail and with which code. The gate
// that applies the plan to each call is take_injected_fault (kernel_state.cpp).
#include <string>

#include "platform/mvkernel/kernel_state.h"

using namespace sb;

void mvk_fail_next(const char* operation, int n, int code) {
  KernelLock lock(g_kernel.mutex);
  if (operation == nullptr) return;
  // Zero or less cancels the plan; a positive count replaces what was left of an earlier one, so 5
  // and then 2 fails two calls, not seven.
  if (n <= 0) {
    g_kernel.faults.next_failures.erase(operation);
    return;
  }
  g_kernel.faults.next_failures[operation] = InjectedFault{n, code};
}

void mvk_fail_nth_call(unsigned long nth, int code) {
  KernelLock lock(g_kernel.mutex);
  // Counting starts at the next call: from 3, count_call steps down to 0 on the third call and
  // fails that one. Setting 0 cancels.
  g_kernel.faults.nth_call_countdown = nth;
  g_kernel.faults.nth_call_code = code;
}

unsigned long mvk_calls() {
  KernelLock lock(g_kernel.mutex);
  return g_kernel.faults.calls;
}

unsigned long mvk_errno_calls() {
  return g_errno_calls.load(std::memory_order_relaxed);
}

void mvk_fail_next_for(const char* task_name, const char* operation, int n, int code) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr || task_name[0] == '\0' || operation == nullptr) return;
  // plans_of creates the entry for a new name, so a plan can be set before the task registers.
  FaultPlans& plans = plans_of(task_name);
  if (n <= 0) {
    plans.next_failures.erase(operation);
    return;
  }
  plans.next_failures[operation] = InjectedFault{n, code};
}

void mvk_fail_nth_call_for(const char* task_name, unsigned long nth, int code) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr || task_name[0] == '\0') return;
  FaultPlans& plans = plans_of(task_name);
  plans.nth_call_countdown = nth;
  plans.nth_call_code = code;
}

unsigned long mvk_calls_for(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr) return 0;
  // find, unlike plans_of, adds no entry for an unknown name.
  auto it = g_kernel.task_faults.find(task_name);
  return it == g_kernel.task_faults.end() ? 0 : it->second.calls;
}

void mvk_bind_thread(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  // Binds the calling thread alone, until the next reset changes the generation; null unbinds it.
  bind_thread(task_name);
}
