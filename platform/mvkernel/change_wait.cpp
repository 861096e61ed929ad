// Change reports: the blocking change wait and the non-blocking forward scan.
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/mvkernel/change_flags.h"
#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/value_slots.h"

using namespace sb;

namespace {

// The kernel's own bytes of a TaskValue end here; the rest of the record is zeroed.
constexpr std::size_t REPORTED_END = TASK_VALUE_KIND_OFFSET + 2;

int check_arguments(const TagRef* tags, uint16_t count, const int32_t* position,
                    const TaskValue* value) {
  if (position == nullptr || value == nullptr || (count > 0 && tags == nullptr)) {
    return MV_E_ARGUMENT;
  }
  return 0;
}

// First list index in [from, to) whose tag has a change pending for the task, looking at every
// entry: for lists the task does not hold. -1 when none.
int32_t scan_list(const RegisteredTask& task, const TagRef* tags, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (change_pending(task, tags[i])) return i;
  }
  return -1;
}

// Fills the value record for list entry `i` and consumes its change. A message slot without a
// text pointer fails the report with the change left pending.
int report(RegisteredTask& task, TagRef ref, int32_t i, int32_t* position, TaskValue* value) {
  int kind = ref.table;
  if (int code = slot_check_load(kind, value->bytes)) return code;
  slot_load(kind, *find_element(ref), value->bytes);
  auto reported_kind = static_cast<int16_t>(kind);
  std::memcpy(value->bytes + TASK_VALUE_REF_OFFSET, &ref, sizeof ref);
  std::memcpy(value->bytes + TASK_VALUE_KIND_OFFSET, &reported_kind, sizeof reported_kind);
  std::memset(value->bytes + REPORTED_END, 0, TASK_VALUE_SIZE - REPORTED_END);
  take_change(task, ref);
  *position = i;
  return 0;
}

// A report from the held list tells whether the list has any other change pending now, so that
// the caller skips scans that would find nothing (each a call; over a socket a round trip).
void note_pending(const RegisteredTask& task, TaskValue* value) {
  if (task.watch.pending.members == 0) value->bytes[TASK_VALUE_NOTE_OFFSET] = TASK_NOTE_NONE_PENDING;
}

// The body of MV_CHG_WAIT once the list is held: the result of the wait.
int wait_for_report(KernelLock& lock, int16_t task, const TagRef* tags, uint16_t count,
                    int32_t* position, TaskValue* value) {
  KernelState& k = g_kernel;
  // 1. The circular search starts at the caller's position; one outside the list starts at 0.
  const uint32_t start = *position >= 0 && *position < count ? static_cast<uint32_t>(*position) : 0;
  const unsigned long generation = k.generation;
  const bool limited = k.wait_limit_ms > 0;
  // The clock only when a limit is set: a wait with a change pending never reads it.
  const auto deadline = limited ? std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(k.wait_limit_ms)
                                : std::chrono::steady_clock::time_point{};

  for (;;) {
    // 2. A reset or the task's exit (from another thread) ends the wait; nothing to record.
    RegisteredTask* caller = k.generation == generation ? find_task(task) : nullptr;
    if (!caller) return -1;
    // 3. Stop and wake requests come before changes, so a stopping task is never kept busy.
    if (stop_requested_for(*caller)) {
      caller->wake_code = 1;
      return fail(caller, MV_E_STOP);
    }
    if (caller->wake_pending) {
      caller->wake_pending = false;
      caller->wake_code = caller->pending_wake_code;
      return fail(caller, MV_E_WAKE);
    }
    // 4. From the start to the end, then from 0 up to the start, among the pending positions.
    const PositionSet& pending = caller->watch.pending;
    int32_t found = position_set_first(pending, start, count);
    if (found < 0) found = position_set_first(pending, 0, start);
    if (found >= 0) {
      if (!(tags[found] == caller->watch.tags[found])) {
        // The caller rewrote its list in place: take it again and search anew.
        if (int code = hand_over_list(*caller, tags, count)) return fail(caller, code);
        continue;
      }
      int code = report(*caller, tags[found], found, position, value);
      if (code != 0) return fail(caller, code);
      note_pending(*caller, value);
      return 0;
    }
    // 5. Nothing yet: block until this task's wait is woken. Past the host's limit the wait
    //    ends instead; the steps above ran once more first, so a change that came with the
    //    deadline is reported.
    if (limited && std::chrono::steady_clock::now() >= deadline) {
      caller->wake_code = MV_WAKE_TIMEOUT;
      return fail(caller, MV_E_WAKE);
    }
    if (!caller->waiting) {
      caller->waiting = true;
      k.host_event.notify_all();  // mvk_await_waiting
    }
    // The record may go while this thread sleeps (an exit on another thread): keep the
    // condition variable alive on our own reference.
    std::shared_ptr<std::condition_variable> wakeup = caller->wakeup;
    if (limited) {
      wakeup->wait_until(lock, deadline);
    } else {
      wakeup->wait(lock);
    }
  }
}

}  // namespace

int MV_CHG_WAIT(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
                TaskValue* value) {
  if (kernel_served()) return service_change(OP_CHG_WAIT, task, tags, count, position, value);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_CHG_WAIT", task);
  if (!caller) return -1;
  if (int code = check_arguments(tags, count, position, value)) return fail(caller, code);
  // The list is validated when it is handed over, not on every wait.
  if (!uses_held_list(*caller, tags, count, true)) {
    if (int code = hand_over_list(*caller, tags, count)) return fail(caller, code);
  }
  const unsigned long generation = g_kernel.generation;
  int result = wait_for_report(lock, task, tags, count, position, value);
  // The wait may have outlived its task (exit; a reset, after which the id may name another).
  RegisteredTask* still = g_kernel.generation == generation ? find_task(task) : nullptr;
  if (still) still->waiting = false;
  return result;
}

int MV_CHREAD(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
              TaskValue* value) {
  if (kernel_served()) return service_change(OP_CHREAD, task, tags, count, position, value);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_CHREAD", task);
  if (!caller) return -1;
  if (int code = check_arguments(tags, count, position, value)) return fail(caller, code);
  const int32_t from = *position < 0 ? 0 : *position;
  int32_t found = -1;
  bool scanned = false;
  // The held list or a prefix of it (the wrap-around scan of a cycle): a search of its
  // pending positions. Any other list is checked and scanned entry by entry.
  if (uses_held_list(*caller, tags, count, false)) {
    found = from < count ? position_set_first(caller->watch.pending, static_cast<uint32_t>(from),
                                              count)
                         : -1;
    scanned = found < 0 || tags[found] == caller->watch.tags[found];
    if (!scanned) drop_list(*caller);  // rewritten in place: the next wait takes it again
  }
  if (!scanned) {
    for (uint16_t i = 0; i < count; ++i) {
      if (!find_element(tags[i])) return fail(caller, MV_E_TAG);
    }
    found = from < count ? scan_list(*caller, tags, from, count) : -1;
  }
  if (found < 0) return fail(caller, MV_E_NO_CHANGE);
  int code = report(*caller, tags[found], found, position, value);
  if (code != 0) return fail(caller, code);
  if (scanned) note_pending(*caller, value);
  return 0;
}
