// Tag list operations: packed reads and writes, change flags set and cleared by the caller, and
// the kinds and slot offsets of a list.
#include <cstddef>
#include <cstring>

#include "platform/mvkernel/change_flags.h"
#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/value_slots.h"

using namespace sb;

namespace {

// Checks a list before anything is read or written, so that a failing call changes nothing:
// the references must all name tags, and with `values` every slot must be usable in the
// direction given. 0 or the failure code.
int check_list(const TagRef* tags, uint16_t count, const unsigned char* values, bool storing) {
  if (count == 0) return 0;
  if (tags == nullptr) return MV_E_ARGUMENT;
  // The references first. A table without gaps needs no look at its elements, only at its
  // size, so that checking a reply's thousands of items stays a pass over the list.
  const KernelState& k = g_kernel;
  std::size_t sizes[KERNEL_TABLES];
  bool whole[KERNEL_TABLES];
  for (int t = 0; t < KERNEL_TABLES; ++t) {
    sizes[t] = k.tables[t].size();
    whole[t] = k.gaps[t] == 0;
  }
  bool messages = false;
  for (uint16_t i = 0; i < count; ++i) {
    const TagRef ref = tags[i];
    if (ref.table >= KERNEL_TABLES || ref.index >= sizes[ref.table]) return MV_E_TAG;
    if (!whole[ref.table] && !k.tables[ref.table][ref.index].defined) return MV_E_TAG;
    messages |= ref.table == TAG_MESSAGE;
  }
  if (values == nullptr) return MV_E_ARGUMENT;
  if (!messages) return 0;
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const int kind = tags[i].table;
    if (kind == TAG_MESSAGE) {
      const unsigned char* slot = values + offset;
      if (int code = storing ? slot_check_store(kind, slot) : slot_check_load(kind, slot)) {
        return code;
      }
    }
    offset += slot_size_of(kind);
  }
  return 0;
}

template <typename Word>
inline bool store_whole(TagElement& element, const unsigned char* slot) {
  Word word;
  std::memcpy(&word, slot, sizeof word);
  const auto stored = static_cast<int32_t>(word);
  if (stored == element.integer) return false;
  element.integer = stored;
  return true;
}

int write_list(const char* operation, int16_t task, const TagRef* tags, uint16_t count,
               const void* values, bool forced) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation(operation, task);
  if (!caller) return -1;
  const auto* slots = static_cast<const unsigned char*>(values);
  if (int code = check_list(tags, count, slots, true)) return fail(caller, code);
  // A change costs a stamp and a visit of the element's watchers, whatever the number of
  // tasks; a waiting watcher is woken once for the whole list.
  auto& tables = g_kernel.tables;
  const uint64_t stamp = next_stamp();  // one for the call: no chain through the counter
  const unsigned char* slot = slots;
  for (uint16_t i = 0; i < count; ++i) {
    const TagRef ref = tags[i];
    TagElement& element = tables[ref.table][ref.index];  // checked above
    bool changed;
    switch (ref.table) {
      case TAG_ANALOG:
        changed = store_whole<int16_t>(element, slot);
        slot += 2;
        break;
      case TAG_LONG:
        changed = store_whole<int32_t>(element, slot);
        slot += 4;
        break;
      default:
        changed = slot_store(ref.table, element, slot);
        slot += slot_size_of(ref.table);
        break;
    }
    if (changed || forced) mark_element_changed(element, stamp);
  }
  return 0;
}

int set_own_flags(const char* operation, int16_t task, const TagRef* tags, uint16_t count,
                  bool set) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation(operation, task);
  if (!caller) return -1;
  if (count > 0 && tags == nullptr) return fail(caller, MV_E_ARGUMENT);
  for (uint16_t i = 0; i < count; ++i) {
    if (!find_element(tags[i])) return fail(caller, MV_E_TAG);
  }
  // Setting wakes the caller's own wait when it runs on another thread and watches the tag.
  for (uint16_t i = 0; i < count; ++i) {
    if (set) {
      set_change(*caller, tags[i]);
    } else {
      take_change(*caller, tags[i]);
    }
  }
  return 0;
}

}  // namespace

int MV_READ(int16_t task, const TagRef* tags, uint16_t count, void* values) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_READ", task);
  if (!caller) return -1;
  auto* slots = static_cast<unsigned char*>(values);
  if (int code = check_list(tags, count, slots, false)) return fail(caller, code);
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    int kind = tags[i].table;
    slot_load(kind, *find_element(tags[i]), slots + offset);
    offset += value_slot_size(kind);
  }
  return 0;
}

int MV_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values) {
  return write_list("MV_WRITE", task, tags, count, values, false);
}

int MV_F_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values) {
  return write_list("MV_F_WRITE", task, tags, count, values, true);
}

int MV_SET_CHG(int16_t task, const TagRef* tags, uint16_t count) {
  return set_own_flags("MV_SET_CHG", task, tags, count, true);
}

int MV_CLEAR_CHG(int16_t task, const TagRef* tags, uint16_t count) {
  return set_own_flags("MV_CLEAR_CHG", task, tags, count, false);
}

int MV_TAG_TYPE(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets) {
  KernelLock lock(g_kernel.mutex);
  // No task id: attributed to the calling thread's task; no code to record.
  int injected = 0;
  if (take_injected_fault("MV_TAG_TYPE", attributed_plans(-1), &injected)) return -1;
  if (count > 0 && tags == nullptr) return -1;
  int result = 0;
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    bool valid = find_element(tags[i]) != nullptr;
    // An offset that does not fit the 16-bit field would point at the wrong slot: the list
    // cannot be described, so the call fails for it just as for a missing tag.
    bool fits = offset < 0xFFFF;  // 0xFFFF itself marks "no slot"
    if (kinds) kinds[i] = valid ? static_cast<int16_t>(tags[i].table) : int16_t{-1};
    if (offsets) offsets[i] = valid && fits ? static_cast<uint16_t>(offset) : uint16_t{0xFFFF};
    if (!valid || (offsets && !fits)) result = -1;
    if (valid) offset += value_slot_size(tags[i].table);
  }
  return result;
}
