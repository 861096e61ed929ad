// Change flags of (task, tag element) pairs, the watch lists that tasks wait on, and the
// wake-ups that follow a change. Internal to platform/mvkernel; the kernel's lock is held.
//
// A change of an element costs the same however many tasks are registered: it stamps the
// element with the next sequence number and visits only the element's watcher chain, the
// positions of held lists that name it. Each such position joins its task's pending set, and a
// task blocked with nothing to report is woken once (its `waiting` flag goes, so further
// changes in the same call do not wake it again). A waiting task therefore never rescans its
// list: the first pending position from its scan position is a search of a few words.
//
// A held list is validated once, when MV_CHG_WAIT hands it over; later calls that name the same
// list use the copy (uses_held_list says when). Changes to the caller's list in place, with its
// address and count unchanged, are caught only where they touch the first, the last or the
// reported entry; the task's watch table only ever grows, which changes the count.
#pragma once

#include <cstdint>

#include "platform/mvkernel/kernel_state.h"

namespace sb {

// The task has a change of `ref` (an element) pending.
bool change_pending(const RegisteredTask& task, TagRef ref);
// Clears the task's flag of `ref` (a report, MV_CLEAR_CHG).
void take_change(RegisteredTask& task, TagRef ref);
// Sets the task's own flag of `ref` (MV_SET_CHG); wakes its wait when the list names the tag.
void set_change(RegisteredTask& task, TagRef ref);
// A change of the element `ref` for every registered task.
void mark_changed_for_all(TagRef ref);
// The same for an element in hand (the hot path of many-tag writes) with a stamp the caller
// took from next_stamp: every element that one call changes may share one stamp, since a
// stamp only has to be newer than what a task took before the call.
void visit_watchers(const TagElement& element);
inline uint64_t next_stamp() {
  return ++g_kernel.change_sequence;
}
inline void mark_element_changed(TagElement& element, uint64_t stamp) {
  element.stamp = stamp;
  if (element.watchers != NO_WATCHER) visit_watchers(element);
}

// The task's held list serves a call naming `tags` and `count`: the same address, and the
// count of the held list (`exact`, MV_CHG_WAIT) or at most that (a prefix, MV_CHREAD), with
// the first and the last entry as held.
bool uses_held_list(const RegisteredTask& task, const TagRef* tags, uint16_t count, bool exact);
// Makes `tags[0..count-1]` the task's held list: every reference must name an element (else
// MV_E_TAG and nothing changes), then the pending set is filled from the task's flags. 0 or
// the failure code.
int hand_over_list(RegisteredTask& task, const TagRef* tags, uint16_t count);
// The task holds no list any more; its positions leave the watcher chains.
void drop_list(RegisteredTask& task);

// Wakes the task's blocked wait, if any, and ends its "nothing to report" state.
void end_waiting(RegisteredTask& task);

}  // namespace sb
