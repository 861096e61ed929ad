#include "dispatch/change_cycle.h"

#include <cstring>

#include "dispatch/watch_table.h"
#include "runtime/task_context.h"

namespace sb {
namespace {

// The value record the kernel fills, with its message slot pointing at our text area.
struct CycleValue {
  TaskValue value;
  char text[WATCH_TEXT_CAPACITY];
};

void point_text(CycleValue& v) {
  message_slot_put(v.value.bytes, MessageValue{v.text, WATCH_TEXT_CAPACITY, 0});
}

void clear_value(CycleValue& v) {
  std::memset(&v, 0, sizeof v);
  point_text(v);
}

// Runs entry `at`'s chain; the first non-zero result stops it and is returned.
int run_chain(uint16_t at, const TaskValue& value) {
  for (CallbackNode* node = g_watch.chains[at]; node != nullptr; node = node->next) {
    const int result = node->callback(node->user, value);
    if (result != 0) return result;
  }
  return 0;
}

// The kernel's note that no other watched entry had a change pending once this report was
// taken: the scans that would follow find nothing, and cost a call each (with its error-number
// call). A change that comes later is reported by the next wait, as one the scan had passed.
bool none_pending(const TaskValue& value) {
  return (value.bytes[TASK_VALUE_NOTE_OFFSET] & TASK_NOTE_NONE_PENDING) != 0;
}

// Changes the task marked for itself (note_own_change), counted so that a cycle sees whether
// its callbacks made any.
uint32_t g_own_changes = 0;

// scan_changes: the last report said nothing else was pending; the cycle is done.
inline constexpr int SCANS_DONE = -2;

// Serves the changed entries from the position up to `end` (exclusive) with MV_CHREAD, which
// never wraps. 0 when no further change is found or the position reaches `end`; otherwise the
// kernel's code or a callback's result.
int scan_changes(CycleValue& v, uint16_t end) {
  WatchTable& w = g_watch;
  while (w.position < end) {
    point_text(v);
    if (MV_CHREAD(g_task.task_id, w.tags, end, &w.position, &v.value) != 0) {
      const int code = MV_GET_ERRNO(g_task.task_id);
      return code == MV_E_NO_CHANGE ? 0 : code;
    }
    // A position the kernel reports outside the range looked at has no entry to serve.
    if (w.position < 0 || w.position >= end) return 0;
    const bool last = none_pending(v.value);
    const uint32_t marked = g_own_changes;
    const int result = run_chain(static_cast<uint16_t>(w.position), v.value);
    if (result != 0) return result;
    ++w.position;
    if (last && marked == g_own_changes) return SCANS_DONE;
  }
  return 0;
}

CycleHook g_cycle_hook = nullptr;

int run_cycle();

}  // namespace

CycleHook set_cycle_hook(CycleHook hook) {
  const CycleHook previous = g_cycle_hook;
  g_cycle_hook = hook;
  return previous;
}

int wait_changes() {
  const int result = run_cycle();
  if (g_cycle_hook != nullptr && g_task.wait_outcome != 1) g_cycle_hook();
  return result;
}

namespace {

int run_cycle() {
  settle_watch_table();  // the kernel gets the whole table
  WatchTable& w = g_watch;
  CycleValue v;

  // 1-2.
  g_task.wait_outcome = 0;
  clear_value(v);
  if (MV_CHG_WAIT(g_task.task_id, w.tags, w.count, &w.position, &v.value) != 0) {
    // 3. Why the wait ended without a change.
    const int code = MV_GET_ERRNO(g_task.task_id);
    g_task.wait_outcome = code;
    if (code == MV_E_STOP) {
      g_task.wait_outcome = 1;
      return 0;
    }
    if (code != MV_E_WAKE) return code;
    const int wake = MV_WAKE_CODE(g_task.task_id);
    g_task.wait_outcome = wake;
    if (wake == -1) return MV_GET_ERRNO(g_task.task_id);
    if (wake == 0 || wake == 1 || wake == MV_WAKE_TIMEOUT) {
      w.position = 0;
      return 0;
    }
    // Any other wake code stands for a change at the current position.
  }

  // With no entries (or a position the kernel left outside the table) there is nothing to run.
  if (w.position < 0 || w.position >= w.count) {
    w.position = 0;
    return 0;
  }

  // 4. The entry that ended the wait.
  const auto p = static_cast<uint16_t>(w.position);
  const bool alone = none_pending(v.value);
  const uint32_t marked = g_own_changes;
  int result = run_chain(p, v.value);
  if (result != 0) return result;
  if (alone && marked == g_own_changes) {
    // Nothing else was pending: both scans would find nothing and leave the position at 0.
    w.position = 0;
    return 0;
  }

  // 5. Forward scan, behind p to the end.
  if (p + 1 < w.count) {
    w.position = p + 1;
    result = scan_changes(v, w.count);
    if (result == SCANS_DONE) {
      w.position = 0;  // where the wrap-around scan that finds nothing leaves it
      return 0;
    }
    if (result != 0) return result;
  }

  // 6. Wrap-around scan, from 0 to before p.
  w.position = 0;
  if (p == 0) return 0;
  result = scan_changes(v, p);
  if (result == SCANS_DONE) {
    if (w.position >= p) w.position = 0;
    return 0;
  }
  if (result != 0) return result;
  if (w.position >= p) w.position = 0;
  return 0;
}

}  // namespace

int dispatch_tag(TagRef tag) {
  uint16_t at;
  if (find_watched(tag, &at) != 0) return WATCH_NOT_WATCHED;

  CycleValue v;
  clear_value(v);
  if (MV_READ(g_task.task_id, &tag, 1, v.value.bytes) != 0) return MV_GET_ERRNO(g_task.task_id);

  int last = 0;
  for (CallbackNode* node = g_watch.chains[at]; node != nullptr; node = node->next) {
    const int result = node->callback(node->user, v.value);
    if (result != 0) last = result;
  }
  return last;
}

void note_own_change() {
  ++g_own_changes;
}

void note_own_write(TagRef tag) {
  uint16_t at;
  if (find_watched(tag, &at) == 0) ++g_own_changes;
}

int dispatch_tag_value(TagRef tag, const TaskValue& value) {
  uint16_t at;
  if (find_watched(tag, &at) != 0) return WATCH_NOT_WATCHED;
  int last = 0;
  for (CallbackNode* node = g_watch.chains[at]; node != nullptr; node = node->next) {
    const int result = node->callback(node->user, value);
    if (result != 0) last = result;
  }
  return last;
}

int read_change_flags(int16_t task, const TagRef* tags, uint16_t count, uint16_t* flags) {
  std::memset(flags, 0, count * sizeof *flags);
  int32_t position = 0;
  CycleValue scratch;
  for (;;) {
    clear_value(scratch);
    // Reporting consumes the change, so the position is not advanced.
    if (MV_CHREAD(task, tags, count, &position, &scratch.value) != 0) break;
    if (position >= 0 && position < count) flags[position] = 1;
  }
  return MV_GET_ERRNO(task) == MV_E_NO_CHANGE ? 0 : -1;
}

}  // namespace sb
