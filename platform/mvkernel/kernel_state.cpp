#include "platform/mvkernel/kernel_state.h"

#include <string>

#include "platform/mvkernel/change_flags.h"

namespace sb {

KernelState g_kernel;

namespace {

// code + 1 per id; 0: the id is not registered. Ids are below 32768.
std::array<std::atomic<int>, 32768> g_errno_by_id{};

}  // namespace

std::atomic<unsigned long> g_errno_calls{0};

int task_errno(int16_t task) {
  if (task < 0) return MV_E_TASK;
  const int stored = g_errno_by_id[static_cast<std::size_t>(task)].load(std::memory_order_acquire);
  return stored == 0 ? MV_E_TASK : stored - 1;
}

void set_task_errno(int16_t task, int code) {
  if (task >= 0)
    g_errno_by_id[static_cast<std::size_t>(task)].store(code + 1, std::memory_order_release);
}

void clear_task_errno(int16_t task) {
  if (task >= 0) g_errno_by_id[static_cast<std::size_t>(task)].store(0, std::memory_order_release);
}

void kernel_clear() {
  KernelState& k = g_kernel;
  g_errno_calls.store(0, std::memory_order_relaxed);
  // Blocked waits hold their own reference to the condition variable and see the new
  // generation when they wake.
  for (auto& [id, task] : k.tasks) {
    task.wakeup->notify_all();
    clear_task_errno(id);
  }
  k.tasks.clear();
  k.task_by_id.clear();
  for (auto& table : k.tables) table.clear();
  k.gaps = {};
  k.stores.clear();
  k.reals.clear();
  k.tag_names.clear();
  k.change_sequence = 0;
  k.watch_nodes.clear();
  k.free_watch_node = NO_WATCHER;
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

bool stop_requested_for(const RegisteredTask& task) {
  return task.stop_requested || g_kernel.stop_requested.count(task.name) > 0;
}

void forget_task(int16_t task) {
  RegisteredTask* registered = find_task(task);
  if (!registered) return;
  drop_list(*registered);
  registered->wakeup->notify_all();
  clear_task_errno(task);
  g_kernel.task_by_id[static_cast<std::size_t>(task)] = nullptr;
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
// (A bool and an out code, not an optional: the optional's return through memory stalled every
// call on a store-forwarding miss.)
bool count_call(FaultPlans& plans, const char* operation, int* code) {
  plans.calls += 1;
  bool fails = false;
  if (plans.nth_call_countdown > 0 && --plans.nth_call_countdown == 0) {
    *code = plans.nth_call_code;
    fails = true;
  }
  if (plans.next_failures.empty()) return fails;
  auto it = plans.next_failures.find(operation);
  if (it != plans.next_failures.end() && it->second.remaining > 0) {
    it->second.remaining -= 1;
    if (!fails) *code = it->second.code;
    fails = true;
  }
  return fails;
}

}  // namespace

FaultPlans& plans_of(const std::string& task_name) {
  return g_kernel.task_faults[task_name];
}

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

bool take_injected_fault(const char* operation, FaultPlans* own, int* code) {
  int own_code = 0;
  const bool fails = count_call(g_kernel.faults, operation, code);
  const bool own_fails = own != nullptr && count_call(*own, operation, &own_code);
  if (!fails && own_fails) *code = own_code;
  return fails || own_fails;
}

int fail(RegisteredTask* task, int code) {
  if (task) set_task_errno(task->id, code);
  return -1;
}

RegisteredTask* enter_task_operation(const char* operation, int16_t task) {
  RegisteredTask* caller = find_task(task);
  int injected = 0;
  if (take_injected_fault(operation, caller ? caller->plans : attributed_plans(task), &injected)) {
    fail(caller, injected);
    return nullptr;
  }
  return caller;  // null: unknown id, whose MV_GET_ERRNO is MV_E_TASK already
}

}  // namespace sb
