#include "platform/mvkernel/kernel_state.h"

#include "platform/mvkernel/change_flags.h"

#include <string>

namespace sb {

KernelState g_kernel;

void kernel_clear() {
  KernelState& k = g_kernel;
  // Blocked waits hold their own reference to the condition variable and see the new
  // generation when they wake.
  for (auto& [id, task] : k.tasks) task.wakeup->notify_all();
  k.tasks.clear();
  for (auto& table : k.tables) table.clear();
  k.tag_names.clear();
  k.change_sequence = 0;
  k.watch_nodes.clear();
  k.free_watch_node = NO_WATCHER;
  k.spare_buffers.clear();
  k.next_task_id = 0;
  k.task_infos.clear();
  k.refused_names.clear();
  k.stop_requested.clear();
  k.wait_limit_ms = 0;
  k.generation += 1;
  k.faults = FaultPlans{};
  k.task_faults.clear();
  k.host_event.notify_all();
}

RegisteredTask* find_task(int16_t task) {
  auto it = g_kernel.tasks.find(task);
  return it == g_kernel.tasks.end() ? nullptr : &it->second;
}

bool stop_requested_for(const RegisteredTask& task) {
  return task.stop_requested || g_kernel.stop_requested.count(task.name) > 0;
}

void forget_task(int16_t task) {
  RegisteredTask* registered = find_task(task);
  if (!registered) return;
  drop_list(*registered);
  registered->wakeup->notify_all();
  g_kernel.tasks.erase(task);
  g_kernel.host_event.notify_all();
}

namespace {

// The thread's bound task name and the kernel generation it was bound in: a reset unbinds
// every thread without reaching into their storage.
struct ThreadBinding {
  std::string name;
  unsigned long generation = 0;
};
thread_local ThreadBinding t_binding;

// Counts one call in `plans`; the code when that call is to fail. Both forms count down on
// every call, so that one never hides the other's position; the nth-call code wins a tie.
std::optional<int> count_call(FaultPlans& plans, const char* operation) {
  plans.calls += 1;
  std::optional<int> code;
  if (plans.nth_call_countdown > 0 && --plans.nth_call_countdown == 0) code = plans.nth_call_code;
  if (plans.next_failures.empty()) return code;
  auto it = plans.next_failures.find(operation);
  if (it != plans.next_failures.end() && it->second.remaining > 0) {
    it->second.remaining -= 1;
    if (!code) code = it->second.code;
  }
  return code;
}

}  // namespace

FaultPlans& plans_of(const std::string& task_name) { return g_kernel.task_faults[task_name]; }

FaultPlans* attributed_plans(int16_t task) {
  if (RegisteredTask* registered = find_task(task)) return registered->plans;
  if (t_binding.generation == g_kernel.generation && !t_binding.name.empty()) {
    return &plans_of(t_binding.name);
  }
  return nullptr;
}

void bind_thread(const char* task_name) {
  t_binding.name = task_name ? task_name : "";
  t_binding.generation = g_kernel.generation;
}

std::optional<int> take_injected_fault(const char* operation, FaultPlans* own) {
  std::optional<int> code = count_call(g_kernel.faults, operation);
  if (own) {
    std::optional<int> own_code = count_call(*own, operation);
    if (!code) code = own_code;
  }
  return code;
}

int fail(RegisteredTask* task, int code) {
  if (task) task->last_errno = code;
  return -1;
}

RegisteredTask* enter_task_operation(const char* operation, int16_t task) {
  RegisteredTask* caller = find_task(task);
  if (std::optional<int> injected = take_injected_fault(operation, attributed_plans(task))) {
    fail(caller, *injected);
    return nullptr;
  }
  return caller;  // null: unknown id, whose MV_GET_ERRNO is MV_E_TASK already
}

}  // namespace sb
