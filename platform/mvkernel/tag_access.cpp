// Tag list operations: packed reads and writes, change flags set and cleared by the caller, and
// the kinds and slot offsets of a list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/mvkernel/change_flags.h"
#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/value_slots.h"

using namespace sb;

namespace {

// Checks a list before anything is read or written, so that a failing call changes nothing:
// the references must all name tags, and with `values` every slot must be usable in the
// direction given. 0 or the failure code; *kinds gets a bit per table the list names.
//
// The pass over the references is branch-free (a reply's thousands of items go through it):
// a table without gaps needs only its size, a table with gaps a second look at its elements.
int check_list(const TagRef* tags, uint16_t count, const unsigned char* values, bool storing,
               unsigned* kinds) {
  *kinds = 0;
  if (count == 0) return 0;
  if (tags == nullptr) return MV_E_ARGUMENT;
  const KernelState& k = g_kernel;
  std::size_t sizes[KERNEL_TABLES + 1];  // the last entry, 0, stands for every bad table
  for (int t = 0; t < KERNEL_TABLES; ++t) sizes[t] = k.tables[t].size();
  sizes[KERNEL_TABLES] = 0;
  // A list of one table (a block's items usually are) needs only its highest index: a loop
  // the compiler vectorises. Mixed lists take one look per entry.
  // 16-bit lanes throughout; the index is biased into signed order, for which every x86-64
  // has a vector maximum.
  uint16_t any_table = 0, every_table = 0xFFFF;
  int16_t biased_highest = INT16_MIN;
  for (uint16_t i = 0; i < count; ++i) {
    any_table = static_cast<uint16_t>(any_table | tags[i].table);
    every_table = static_cast<uint16_t>(every_table & tags[i].table);
    const auto biased = static_cast<int16_t>(tags[i].index ^ 0x8000u);
    biased_highest = biased > biased_highest ? biased : biased_highest;
  }
  const unsigned highest = static_cast<uint16_t>(biased_highest) ^ 0x8000u;
  unsigned outside = 0, named = 0;
  if (any_table == every_table) {
    const unsigned t = any_table < KERNEL_TABLES ? any_table : KERNEL_TABLES;
    outside = highest >= sizes[t] ? 1u : 0u;
    named = 1u << t;
  } else {
    for (uint16_t i = 0; i < count; ++i) {
      const TagRef ref = tags[i];
      const unsigned t = ref.table < KERNEL_TABLES ? ref.table : KERNEL_TABLES;
      outside |= ref.index >= sizes[t] ? 1u : 0u;
      named |= 1u << t;
    }
  }
  if (outside != 0) return MV_E_TAG;
  for (int t = 0; t < KERNEL_TABLES; ++t) {
    if ((named >> t & 1u) == 0 || k.gaps[t] == 0) continue;
    for (uint16_t i = 0; i < count; ++i) {
      if (tags[i].table == t && !is_defined(k.tables[t][tags[i].index])) return MV_E_TAG;
    }
  }
  *kinds = named;
  if (values == nullptr) return MV_E_ARGUMENT;
  if ((named & 1u << TAG_MESSAGE) == 0) return 0;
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

// Stores one number slot into its element; true when the stored value changed. Inline per
// kind: a reply's items are written thousands at a time.
template <typename Word>
inline bool store_whole(TagElement& element, const unsigned char* slot) {
  Word word;
  std::memcpy(&word, slot, sizeof word);
  const auto stored = static_cast<int32_t>(word);
  if (stored == element.integer) return false;
  element.integer = stored;
  return true;
}

// A list of one whole-number kind (a block of WORD or LONG items): one loop without a switch.
template <typename Word>
void write_one_kind(const TagRef* tags, uint16_t count, const unsigned char* slots, int table,
                    bool forced, uint64_t stamp) {
  TagElement* elements = g_kernel.tables[table].data();
  for (uint16_t i = 0; i < count; ++i) {
    TagElement& element = elements[tags[i].index];
    if (store_whole<Word>(element, slots + std::size_t{i} * sizeof(Word)) || forced) {
      mark_element_changed(element, stamp);
    }
  }
}

int write_list(const char* operation, int16_t task, const TagRef* tags, uint16_t count,
               const void* values, bool forced) {
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation(operation, task);
  if (!caller) return -1;
  const auto* slots = static_cast<const unsigned char*>(values);
  unsigned kinds = 0;
  if (int code = check_list(tags, count, slots, true, &kinds)) return fail(caller, code);
  // A change costs a stamp and a visit of the element's watchers, whatever the number of
  // tasks; a waiting watcher is woken once for the whole list.
  const uint64_t stamp = next_stamp();  // one for the call: no chain through the counter
  const MvkObserver observer = g_kernel.observer;
  if (observer == nullptr && kinds == 1u << TAG_ANALOG) {
    write_one_kind<int16_t>(tags, count, slots, TAG_ANALOG, forced, stamp);
    return 0;
  }
  if (observer == nullptr && kinds == 1u << TAG_LONG) {
    write_one_kind<int32_t>(tags, count, slots, TAG_LONG, forced, stamp);
    return 0;
  }
  auto& tables = g_kernel.tables;
  const unsigned char* slot = slots;
  for (uint16_t i = 0; i < count; ++i) {
    const TagRef ref = tags[i];
    TagElement& element = tables[ref.table][ref.index];  // checked above
    bool changed;
    switch (ref.table) {
      case TAG_ANALOG:
        changed = store_whole<int16_t>(element, slot);
        break;
      case TAG_LONG:
        changed = store_whole<int32_t>(element, slot);
        break;
      default:
        changed = slot_store(ref.table, element, slot);
        break;
    }
    slot += slot_size_of(ref.table);
    if (changed || forced) mark_element_changed(element, stamp);
    if (observer != nullptr) {
      observer({MvkEventKind::WRITE, caller->name.c_str(), ref, nullptr, changed || forced, stamp},
               g_kernel.observer_context);
    }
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
  if (kernel_served()) return service_read(task, tags, count, values);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_READ", task);
  if (!caller) return -1;
  auto* slots = static_cast<unsigned char*>(values);
  unsigned kinds = 0;
  if (int code = check_list(tags, count, slots, false, &kinds)) return fail(caller, code);
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    int kind = tags[i].table;
    slot_load(kind, *find_element(tags[i]), slots + offset);
    offset += value_slot_size(kind);
  }
  return 0;
}

int MV_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values) {
  if (kernel_served()) return service_write(OP_WRITE, task, tags, count, values);
  return write_list("MV_WRITE", task, tags, count, values, false);
}

int MV_F_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values) {
  if (kernel_served()) return service_write(OP_F_WRITE, task, tags, count, values);
  return write_list("MV_F_WRITE", task, tags, count, values, true);
}

int MV_SET_CHG(int16_t task, const TagRef* tags, uint16_t count) {
  if (kernel_served()) return service_flags(OP_SET_CHG, task, tags, count);
  return set_own_flags("MV_SET_CHG", task, tags, count, true);
}

int MV_CLEAR_CHG(int16_t task, const TagRef* tags, uint16_t count) {
  if (kernel_served()) return service_flags(OP_CLEAR_CHG, task, tags, count);
  return set_own_flags("MV_CLEAR_CHG", task, tags, count, false);
}

int MV_TAG_TYPE(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets) {
  if (kernel_served()) return service_tag_type(tags, count, kinds, offsets);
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
