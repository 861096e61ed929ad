// Task registry operations: registration and exit, start-up information, stop test, failure
// codes, wake codes, and the environment.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/service_client.h"

using namespace sb;

namespace {

// Copies `text` into a fixed field: cut at size - 1, terminated, the rest zeroed.
void copy_field(char* field, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

std::string text_or_empty(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

int MV_GETENV(const char* name, char* buffer, int size) {
  // The task's own environment, served or not; deciding the link first lets a served task take
  // the launcher's variables before it reads any.
  (void)kernel_served();
  KernelLock lock(g_kernel.mutex);
  int injected = 0;
  if (take_injected_fault("MV_GETENV", attributed_plans(-1), &injected)) return -1;
  if (buffer == nullptr || size <= 0) return -1;
  buffer[0] = '\0';
  const char* value = name ? std::getenv(name) : nullptr;
  if (value == nullptr) return -1;
  std::size_t n = std::min(std::strlen(value), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return 0;
}

int16_t MV_REGISTER(const char* task_name, const char* title, const char* mvname,
                    const char* mvdomain, const char* mvuser) {
  if (kernel_served()) return service_register(task_name, title, mvname, mvdomain, mvuser);
  KernelLock lock(g_kernel.mutex);
  KernelState& k = g_kernel;
  if (task_name == nullptr || task_name[0] == '\0') {
    int injected = 0;
    take_injected_fault("MV_REGISTER", attributed_plans(-1), &injected);  // counted all the same
    return -1;
  }
  // Attributed to the name it registers, so that a plan can refuse one task's registration.
  FaultPlans& plans = plans_of(task_name);
  int injected = 0;
  if (take_injected_fault("MV_REGISTER", &plans, &injected)) return -1;
  if (k.refused_names.count(task_name) > 0) return -1;
  if (k.next_task_id > std::numeric_limits<int16_t>::max()) return -1;
  // Ids are never reused, so a stale id of an exited task cannot reach a newer task.
  auto id = static_cast<int16_t>(k.next_task_id++);
  RegisteredTask& task = k.tasks[id];
  if (k.task_by_id.size() <= static_cast<std::size_t>(id)) k.task_by_id.resize(id + 1u, nullptr);
  k.task_by_id[static_cast<std::size_t>(id)] = &task;
  set_task_errno(id, MV_E_NONE);
  task.id = id;
  task.registered_at = k.change_sequence;  // a new task has no change pending
  task.name = task_name;
  task.title = text_or_empty(title);
  task.mvname = text_or_empty(mvname);
  task.mvdomain = text_or_empty(mvdomain);
  task.mvuser = text_or_empty(mvuser);
  task.plans = &plans;
  bind_thread(task_name);
  return id;
}

int MV_GET_TASK_INFO(int16_t task, KernelBlock* block) {
  if (kernel_served()) return service_get_task_info(task, block);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_GET_TASK_INFO", task);
  if (!caller) return -1;
  if (block == nullptr) return fail(caller, MV_E_ARGUMENT);
  auto it = g_kernel.task_infos.find(caller->name);
  if (it == g_kernel.task_infos.end()) return fail(caller, MV_E_NO_INFO);
  const MvkTaskInfo& info = it->second;
  block->first_tag = TagRef{TAGREF_UNSET, 0};
  block->status_tag = info.status_tag;
  block->message_tag = info.message_tag;
  copy_field(block->app_dir, sizeof block->app_dir, info.app_dir);
  copy_field(block->bin_dir, sizeof block->bin_dir, info.bin_dir);
  copy_field(block->arguments, sizeof block->arguments, info.arguments);
  return 0;
}

int MV_TEST_TERM(int16_t task) {
  if (kernel_served()) return service_test_term(task);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_TEST_TERM", task);
  if (!caller) return -1;
  return stop_requested_for(*caller) ? 1 : 0;
}

int MV_EXIT(int16_t task) {
  if (kernel_served()) return service_task_call(OP_EXIT, task);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_EXIT", task);
  if (!caller) return -1;
  forget_task(task);  // a wait of this task blocked on another thread ends
  return 0;
}

int MV_GET_ERRNO(int16_t task) {
  if (kernel_served()) return service_task_call(OP_GET_ERRNO, task);
  // Never counted nor failed by fault injection: it is how the task learns an injected code.
  // Lock-free: the code is kept per id in an atomic, so this costs the task nothing.
  g_errno_calls.fetch_add(1, std::memory_order_relaxed);
  return task_errno(task);
}

int MV_WAKE_CODE(int16_t task) {
  if (kernel_served()) return service_task_call(OP_WAKE_CODE, task);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_WAKE_CODE", task);
  if (!caller) return -1;
  return caller->wake_code;
}
