#include "platform/mvkernel/kernel_state.h"

#include <string>

namespace sb {

KernelState g_kernel;

void kernel_clear() {
  KernelState& k = g_kernel;
  for (auto& table : k.tables) table.clear();
  k.tag_names.clear();
  k.tasks.clear();
  k.next_task_id = 0;
  k.task_infos.clear();
  k.refused_names.clear();
  k.stop_requested.clear();
  k.wait_limit_ms = 0;
  k.generation += 1;
  k.next_failures.clear();
  k.nth_call_countdown = 0;
  k.nth_call_code = MV_E_INJECTED;
  k.calls = 0;
  k.changed.notify_all();
}

TagElement* find_element(TagRef ref) {
  if (ref.table >= KERNEL_TABLES) return nullptr;
  auto& table = g_kernel.tables[ref.table];
  return ref.index < table.size() && table[ref.index].defined ? &table[ref.index] : nullptr;
}

RegisteredTask* find_task(int16_t task) {
  auto it = g_kernel.tasks.find(task);
  return it == g_kernel.tasks.end() ? nullptr : &it->second;
}

uint8_t& change_flag(RegisteredTask& task, TagRef ref) {
  // Tables grow after tasks register, so a task's flag vector catches up on first use.
  auto& flags = task.changed[ref.table];
  if (flags.size() <= ref.index) flags.resize(g_kernel.tables[ref.table].size(), 0);
  return flags[ref.index];
}

void mark_changed_for_all(TagRef ref) {
  for (auto& [id, task] : g_kernel.tasks) change_flag(task, ref) = 1;
  g_kernel.changed.notify_all();
}

std::optional<int> take_injected_fault(const char* operation) {
  KernelState& k = g_kernel;
  k.calls += 1;
  std::optional<int> code;
  // Both forms count down on every call, so that one never hides the other's position.
  if (k.nth_call_countdown > 0 && --k.nth_call_countdown == 0) code = k.nth_call_code;
  auto it = k.next_failures.find(operation);
  if (it != k.next_failures.end() && it->second.remaining > 0) {
    it->second.remaining -= 1;
    if (!code) code = it->second.code;
  }
  return code;
}

int fail(RegisteredTask* task, int code) {
  if (task) task->last_errno = code;
  return -1;
}

RegisteredTask* enter_task_operation(const char* operation, int16_t task) {
  RegisteredTask* caller = find_task(task);
  if (std::optional<int> injected = take_injected_fault(operation)) {
    fail(caller, *injected);
    return nullptr;
  }
  return caller;  // null: unknown id, whose MV_GET_ERRNO is MV_E_TASK already
}

}  // namespace sb
