// Host side: defining tags, operator reads and writes, start-up information, stop and wake
// requests, limits and mailbox inspection. None of these is an MV_ call: they are not counted
// and never failed by fault injection.
#include <algorithm>
#include <array>
#include <set>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/mvkernel/change_flags.h"
#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/value_slots.h"

using namespace sb;

namespace {

// A number as a whole number of the tag's kind: rounded to nearest, halves away from zero,
// saturated by the store; NaN is 0. The bounds keep llround defined for any input.
int64_t whole_number(double value) {
  // Must come before the clamp: NaN compares false with both bounds and would reach llround
  // unchanged.
  if (std::isnan(value)) return 0;
  // Below 2^63 (about 9.2e18), so the clamped value fits an int64_t: 1e30 becomes 4e18, which the
  // store then saturates to the tag's range.
  constexpr double bound = 4.0e18;
  return std::llround(value < -bound ? -bound : value > bound ? bound : value);
}

}  // namespace

void mvk_set_observer(MvkObserver observer, void* context) {
  KernelLock lock(g_kernel.mutex);
  // Function and context change under one hold of the mutex, so they stay a matching pair.
  // kernel_clear leaves both alone, so an observer outlives mvk_reset.
  g_kernel.observer = observer;
  g_kernel.observer_context = context;
}

void mvk_reset() {
  KernelLock lock(g_kernel.mutex);
  kernel_clear();
}

namespace {

// Puts `elements` fresh elements of `kind` at `first` (the caller checked the range and that it
// is free) and names element 0. Mutex held.
void place_tag(const char* name, int kind, uint32_t elements, TagRef first,
               uint16_t text_capacity) {
  KernelState& k = g_kernel;
  auto& table = k.tables[kind];
  const std::size_t end = std::size_t{first.index} + elements;
  if (table.size() < end) {
    // Count all the added elements as gaps first; the loop below takes off those it defines. With
    // 4 elements in the table and 2 placed at index 6, the table grows to 8, gaps rises by 4 and
    // falls by 2, leaving 4 and 5 as gaps.
    k.gaps[kind] += static_cast<uint32_t>(end - table.size());  // gaps until defined below
    table.resize(end);                                          // new elements are gaps
    if (kind == TAG_REAL) k.reals.resize(end, 0.0);
  }
  for (std::size_t i = first.index; i < end; ++i) {
    TagElement& element = table[i];
    element = TagElement{};
    element.watchers = NO_WATCHER;  // defined, not watched
    k.gaps[kind] -= 1;
    if (kind == TAG_REAL) k.reals[i] = 0.0;
    if (kind == TAG_MESSAGE || kind == MAILBOX_TABLE) {
      // For these kinds the integer is not a value but the element's index in k.stores. It is
      // taken before emplace_back, when the size equals the index the new store will get.
      element.integer = static_cast<int32_t>(k.stores.size());
      ElementStore& store = k.stores.emplace_back();
      if (kind == TAG_MESSAGE) {
        store.text_capacity = text_capacity > 0 ? text_capacity : DEFAULT_TEXT_CAPACITY;
      }
    }
  }
  // The other elements get no name of their own; they are reached by index from this one.
  k.tag_names[name] = first;
}

bool name_is_free(const char* name) {
  return name != nullptr && name[0] != '\0' && g_kernel.tag_names.count(name) == 0;
}

}  // namespace

int mvk_define_tag(const char* name, int kind, uint32_t elements, TagRef* ref,
                   uint16_t text_capacity) {
  KernelLock lock(g_kernel.mutex);
  KernelState& k = g_kernel;
  if (!name_is_free(name)) return -1;
  if (kind < 0 || kind >= KERNEL_TABLES || elements == 0) return -1;
  auto& table = k.tables[kind];
  // Written as a subtraction because adding a huge element count to the size could wrap and pass
  // the check.
  if (elements > TABLE_SIZE_LIMIT - table.size()) return -1;
  // New tags go after the end of the table, so gaps left by mvk_define_tag_at are not filled here.
  TagRef first{static_cast<uint16_t>(kind), static_cast<uint16_t>(table.size())};
  place_tag(name, kind, elements, first, text_capacity);
  if (ref) *ref = first;
  return 0;
}

int mvk_define_tag_at(const char* name, int kind, uint32_t elements, TagRef at,
                      uint16_t text_capacity) {
  KernelLock lock(g_kernel.mutex);
  if (!name_is_free(name)) return -1;
  if (kind < 0 || kind >= KERNEL_TABLES || elements == 0 || at.table != kind) return -1;
  if (elements > TABLE_SIZE_LIMIT - at.index) return -1;
  const auto& table = g_kernel.tables[kind];
  // Only the part of the range inside the present table can be taken. With 5 elements, a request
  // for 3 at index 4 checks index 4 alone, and place_tag then grows the table to 7.
  const std::size_t end = std::min<std::size_t>(std::size_t{at.index} + elements, table.size());
  for (std::size_t i = at.index; i < end; ++i) {
    if (is_defined(table[i])) return -1;  // taken by another tag's elements
  }
  place_tag(name, kind, elements, at, text_capacity);
  return 0;
}

int mvk_find_tag(const char* name, TagRef* ref) {
  KernelLock lock(g_kernel.mutex);
  if (name == nullptr) return -1;
  auto it = g_kernel.tag_names.find(name);
  if (it == g_kernel.tag_names.end()) return -1;
  if (ref) *ref = it->second;
  return 0;
}

int mvk_read_number(TagRef tag, double* value) {
  KernelLock lock(g_kernel.mutex);
  TagElement* element = find_element(tag);
  if (!element || value == nullptr) return -1;
  switch (tag.table) {
    case TAG_DIGITAL:
    case TAG_ANALOG:
    case TAG_LONG:
      *value = element->integer;
      return 0;
    case TAG_REAL:
      *value = real_of(*element);
      return 0;
    case MAILBOX_TABLE:
      *value = static_cast<double>(queue_size(store_of(*element).messages));
      return 0;
    default:
      return -1;
  }
}

int mvk_write_number(TagRef tag, double value, bool forced) {
  KernelLock lock(g_kernel.mutex);
  TagElement* element = find_element(tag);
  if (!element) return -1;
  bool changed = false;
  switch (tag.table) {
    case TAG_DIGITAL:
      // Not rounded like the other whole-number kinds: anything but zero and NaN is on, so 0.4
      // stores 1 here but 0 in an analog tag.
      changed = element_store_integer(TAG_DIGITAL, *element, !std::isnan(value) && value != 0.0);
      break;
    case TAG_ANALOG:
    case TAG_LONG:
      changed = element_store_integer(tag.table, *element, whole_number(value));
      break;
    case TAG_REAL:
      changed = element_store_real(*element, value);
      break;
    case MAILBOX_TABLE:
      break;  // a mailbox's value is its queue: only a forced write signals it
    default:
      return -1;
  }
  // An unforced write that leaves the stored value as it was signals nobody; forced signals even
  // then.
  if (changed || forced) mark_changed_for_all(tag);
  return 0;
}

int mvk_read_text(TagRef tag, std::string* text) {
  KernelLock lock(g_kernel.mutex);
  TagElement* element = find_element(tag);
  if (!element || tag.table != TAG_MESSAGE || text == nullptr) return -1;
  *text = store_of(*element).text;
  return 0;
}

int mvk_write_text(TagRef tag, const std::string& text, bool forced) {
  KernelLock lock(g_kernel.mutex);
  TagElement* element = find_element(tag);
  if (!element || tag.table != TAG_MESSAGE) return -1;
  // The store has to stay on the left of the ||: with forced first, a forced write would skip
  // storing the text.
  if (element_store_text(*element, text.data(), text.size()) || forced) mark_changed_for_all(tag);
  return 0;
}

void mvk_set_task_info(const char* task_name, const MvkTaskInfo& info) {
  KernelLock lock(g_kernel.mutex);
  // Kept by name, not by registration, so it can be set before the task registers and outlives
  // mvk_reset_tasks; mvk_reset drops it.
  if (task_name) g_kernel.task_infos[task_name] = info;
}

void mvk_refuse_task(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  if (task_name) g_kernel.refused_names.insert(task_name);
}

int16_t mvk_task_id(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr) return -1;
  int16_t newest = -1;  // ids only grow, so the last match is the newest registration
  for (const auto& [id, task] : g_kernel.tasks) {
    if (task.name == task_name) newest = id;
  }
  return newest;
}

void mvk_request_stop(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr) return;
  // The name stays in the set, so stop_requested_for also holds for tasks that register under it
  // later, until mvk_reset_tasks or mvk_reset removes it. The loop below deals with those
  // registered now.
  g_kernel.stop_requested.insert(task_name);
  for (auto& [id, task] : g_kernel.tasks) {
    if (task.name == task_name) end_waiting(task);
  }
}

namespace {

void wake(RegisteredTask& task, int code) {
  task.wake_pending = true;
  // There is one slot, not a queue: a second wake before the task has taken the first replaces its
  // code.
  task.pending_wake_code = code;
  end_waiting(task);  // the wait will end: no longer blocked with nothing to report
}

// A task of the name (any id when null) blocked in MV_CHG_WAIT with nothing to report.
bool blocked(const char* task_name, int16_t id) {
  for (const auto& [task_id, task] : g_kernel.tasks) {
    if (!task.waiting) continue;
    if (task_name ? task.name == task_name : task_id == id) return true;
  }
  return false;
}

// Takes the caller's lock by reference because the wait must release the mutex while it sleeps;
// otherwise no task could get in to block. A null name selects by id.
int await_blocked(KernelLock& lock, const char* task_name, int16_t id, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Waiting for an id ends early once the id is gone: it can never block again.
  auto settled = [&] { return blocked(task_name, id) || (!task_name && !find_task(id)); };
  // The predicate is tested before sleeping, so a task that is already blocked is reported at
  // once, even with a timeout of 0.
  g_kernel.host_event.wait_until(lock, deadline, settled);
  // Checked again because settled is also true when the id has gone, and that must give -1, as a
  // timeout does.
  return blocked(task_name, id) ? 0 : -1;
}

}  // namespace

int mvk_request_stop_task(int16_t task) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* target = find_task(task);
  if (!target) return -1;
  // Marks this registration only; others of the same name keep running, unlike with
  // mvk_request_stop.
  target->stop_requested = true;
  end_waiting(*target);
  return 0;
}

void mvk_wake(const char* task_name, int code) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr) return;
  for (auto& [id, task] : g_kernel.tasks) {
    if (task.name == task_name) wake(task, code);
  }
}

int mvk_wake_task(int16_t task, int code) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* target = find_task(task);
  if (!target) return -1;
  wake(*target, code);
  return 0;
}

int mvk_await_waiting(const char* task_name, int timeout_ms) {
  KernelLock lock(g_kernel.mutex);
  if (task_name == nullptr) return -1;
  // The -1 is a filler, as the id is ignored when a name is given. A name nobody has registered
  // yet is waited for until the timeout.
  return await_blocked(lock, task_name, -1, timeout_ms);
}

int mvk_await_waiting_task(int16_t task, int timeout_ms) {
  KernelLock lock(g_kernel.mutex);
  return await_blocked(lock, nullptr, task, timeout_ms);
}

void mvk_reset_tasks(const char* task_name) {
  KernelLock lock(g_kernel.mutex);
  KernelState& k = g_kernel;
  const bool every = task_name == nullptr;
  // The ids are collected first because forget_task erases from k.tasks, which would invalidate
  // the iterator of a loop over it.
  std::vector<int16_t> forgotten;
  for (const auto& [id, task] : k.tasks) {
    if (every || task.name == task_name) forgotten.push_back(id);
  }
  for (int16_t id : forgotten) forget_task(id);  // their blocked waits end
  // Plans go only after the tasks are forgotten, since a registered task holds a pointer to its
  // plans. Tags, task information, refused names and the kernel-wide fault plan stay, and
  // next_task_id is not rewound, so old ids are not handed out again.
  if (every) {
    k.stop_requested.clear();
    k.task_faults.clear();
  } else {
    k.stop_requested.erase(task_name);
    k.task_faults.erase(task_name);
  }
}

void mvk_set_wait_limit_ms(int milliseconds) {
  KernelLock lock(g_kernel.mutex);
  g_kernel.wait_limit_ms = milliseconds > 0 ? milliseconds : 0;  // for waits that start later
}

void mvk_set_mailbox_limit(TagRef mailbox, uint32_t limit) {
  KernelLock lock(g_kernel.mutex);
  // Messages already queued are kept when the limit drops below their number: with 3 queued and a
  // limit of 2, mvk_send_message returns -1 until only 1 is left. A limit of 0 refuses each host
  // send.
  if (is_mailbox(mailbox)) store_of(*find_element(mailbox)).mailbox_limit = limit;
}

std::vector<MvkMessage> mvk_mailbox_messages(TagRef mailbox) {
  KernelLock lock(g_kernel.mutex);
  std::vector<MvkMessage> copies;
  if (!is_mailbox(mailbox)) return copies;
  const MessageQueue& queue = store_of(*find_element(mailbox)).messages;
  for (std::size_t i = 0; i < queue_size(queue); ++i) {
    const StoredMessage& message = queue_at(queue, i);
    MvkMessage copy{message.envelope, message.data};
    // The length is taken from the stored bytes, so it matches the data copied beside it. The
    // queue itself is left as it was.
    copy.envelope.length = static_cast<uint16_t>(message.data.size());
    copies.push_back(std::move(copy));
  }
  return copies;
}

std::vector<MvkTagInfo> mvk_list_tags() {
  KernelLock lock(g_kernel.mutex);
  const KernelState& k = g_kernel;
  std::vector<MvkTagInfo> tags;
  // The named starts of each table, to end each tag before the next one.
  std::array<std::set<uint16_t>, KERNEL_TABLES> starts;
  for (const auto& [name, ref] : k.tag_names) starts[ref.table].insert(ref.index);
  for (const auto& [name, ref] : k.tag_names) {
    const auto& table = k.tables[ref.table];
    // upper_bound skips the tag's own start. Without this limit, adjoining tags would run
    // together: with starts at 0 and 3, the tag at 0 ends at 3 though element 3 is defined. The
    // last tag ends at the first gap or the table's end.
    auto next = starts[ref.table].upper_bound(ref.index);
    const std::size_t limit = next == starts[ref.table].end() ? table.size() : *next;
    std::size_t end = ref.index;
    while (end < limit && is_defined(table[end])) ++end;
    // The first element speaks for the whole tag, as place_tag gives each element the same
    // capacity.
    const uint16_t capacity =
        ref.table == TAG_MESSAGE ? k.stores[static_cast<uint32_t>(table[ref.index].integer)].text_capacity
                                 : uint16_t{0};
    tags.push_back(MvkTagInfo{name, ref, static_cast<uint32_t>(end - ref.index), capacity});
  }
  return tags;
}

int mvk_send_message(TagRef mailbox, const MailboxEnvelope& envelope,
                     const std::vector<unsigned char>& data) {
  KernelLock lock(g_kernel.mutex);
  // The envelope's length has 16 bits, so 65535 bytes is the most it can state; 65536 would be
  // recorded as 0.
  if (!is_mailbox(mailbox) || data.size() > 0xFFFF) return -1;
  ElementStore& box = store_of(*find_element(mailbox));
  // Tested before queue_push, so a refused message leaves the queue unchanged and signals no task.
  if (queue_size(box.messages) >= box.mailbox_limit) return -1;
  StoredMessage& message = queue_push(box.messages);
  message.envelope = envelope;
  // The bytes are copied into message.data below; keeping the caller's pointer would leave it
  // dangling once the caller frees its buffer.
  message.envelope.data = nullptr;
  message.envelope.length = static_cast<uint16_t>(data.size());
  message.data = data;
  mark_changed_for_all(mailbox);
  return 0;
}

int mvk_exit_task(int16_t task) {
  KernelLock lock(g_kernel.mutex);
  if (!find_task(task)) return -1;
  // Ends the one registration. A stop request or fault plan held under its name stays for the next
  // task of that name, unlike with mvk_reset_tasks.
  forget_task(task);
  return 0;
}
