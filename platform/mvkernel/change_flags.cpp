/*
 * Records which element changes a task has yet to take, and links list positions to elements so
 * that a change finds its waiting tasks. A change is pending when the task's own flag is set or
 * the element's stamp is newer than what the task took. Watcher chains run by index through one
 * shared array of nodes, and freed nodes go onto a free list for reuse.
 */
#include "platform/mvkernel/change_flags.h"

#include <algorithm>

namespace sb {
namespace {

uint32_t new_watch_node(RegisteredTask& task, uint16_t position, uint32_t next) {
  KernelState& k = g_kernel;
  uint32_t node = k.free_watch_node;
  if (node != NO_WATCHER) {
    k.free_watch_node = k.watch_nodes[node].next;
    k.watch_nodes[node] = WatchNode{&task, next, position};
  } else {
    node = static_cast<uint32_t>(k.watch_nodes.size());
    k.watch_nodes.push_back(WatchNode{&task, next, position});
  }
  return node;
}

// Takes every node of `task` out of the element's chain.
void unlink_task(TagElement& element, const RegisteredTask& task) {
  KernelState& k = g_kernel;
  // link is the place that leads to the current node, either the chain's head or the previous
  // node's next, so removing the first node needs no special case.
  uint32_t* link = &element.watchers;
  while (*link != NO_WATCHER) {
    const uint32_t node = *link;
    if (k.watch_nodes[node].task == &task) {
      *link = k.watch_nodes[node].next;
      // next may be overwritten only now that the successor has been stored in *link.
      k.watch_nodes[node].next = k.free_watch_node;
      k.free_watch_node = node;
    } else {
      link = &k.watch_nodes[node].next;
    }
  }
}

// The flag of `ref`, the vector grown to its table's size first (tables grow after tasks
// register, so flags catch up on first use).
template <typename T>
T& grown(std::vector<T>& flags, TagRef ref) {
  if (flags.size() <= ref.index) {
    // Growing to the whole table at once saves repeated resizing: index 5 in a table of 100
    // elements gives 100 entries, not 6.
    flags.resize(std::max<std::size_t>(ref.index + 1u, g_kernel.tables[ref.table].size()), 0);
  }
  return flags[ref.index];
}

}  // namespace

bool change_pending(const RegisteredTask& task, TagRef ref) {
  const TaskFlags& flags = task.flags[ref.table];
  const uint16_t i = ref.index;
  if (i < flags.set.size() && flags.set[i] != 0) return true;
  const uint64_t taken = i < flags.taken.size() ? flags.taken[i] : 0;
  // Changes from before the registration do not count: with taken 0 and registered_at 10, stamp 9
  // is not pending but stamp 11 is.
  return g_kernel.tables[ref.table][i].stamp > std::max(taken, task.registered_at);
}

void take_change(RegisteredTask& task, TagRef ref) {
  TaskFlags& flags = task.flags[ref.table];
  const TagElement& element = g_kernel.tables[ref.table][ref.index];
  // Storing the current stamp consumes every change so far; only a later stamp makes the element
  // pending again.
  grown(flags.taken, ref) = element.stamp;
  if (ref.index < flags.set.size()) flags.set[ref.index] = 0;
  for (uint32_t node = element.watchers; node != NO_WATCHER;) {
    const WatchNode& n = g_kernel.watch_nodes[node];
    // A tag may stand in the list more than once: taking A from the list A, B, A clears positions
    // 0 and 2.
    if (n.task == &task) position_set_erase(task.watch.pending, n.position);
    node = n.next;
  }
}

void set_change(RegisteredTask& task, TagRef ref) {
  grown(task.flags[ref.table].set, ref) = 1;
  bool watched = false;
  for (uint32_t node = g_kernel.tables[ref.table][ref.index].watchers; node != NO_WATCHER;) {
    const WatchNode& n = g_kernel.watch_nodes[node];
    if (n.task == &task) {
      position_set_insert(task.watch.pending, n.position);
      watched = true;
    }
    node = n.next;
  }
  // Waking waits until the loop has entered every position, and a tag outside the held list wakes
  // nobody.
  if (watched && task.waiting) end_waiting(task);
}

void mark_changed_for_all(TagRef ref) {
  mark_element_changed(g_kernel.tables[ref.table][ref.index], next_stamp());
}

void visit_watchers(const TagElement& element) {
  KernelState& k = g_kernel;
  for (uint32_t node = element.watchers; node != NO_WATCHER;) {
    const WatchNode& n = k.watch_nodes[node];
    position_set_insert(n.task->watch.pending, n.position);
    if (n.task->waiting) end_waiting(*n.task);
    node = n.next;
  }
}

bool uses_held_list(const RegisteredTask& task, const TagRef* tags, uint16_t count, bool exact) {
  const HeldList& held = task.watch;
  if (!held.held || tags != held.address) return false;
  const std::size_t size = held.tags.size();
  if (exact ? count != size : count > size) return false;
  // A count of 0 is settled first, as there is then no first or last entry to read.
  return count == 0 || (tags[0] == held.tags[0] && tags[count - 1] == held.tags[count - 1]);
}

int hand_over_list(RegisteredTask& task, const TagRef* tags, uint16_t count) {
  // The whole list is checked before drop_list, so a bad reference leaves the old list in force.
  for (uint16_t i = 0; i < count; ++i) {
    if (!find_element(tags[i])) return MV_E_TAG;
  }
  drop_list(task);
  HeldList& held = task.watch;
  held.held = true;
  held.address = tags;
  held.tags.assign(tags, tags + count);
  position_set_reset(held.pending, count);
  for (uint16_t p = 0; p < count; ++p) {
    TagElement& element = *find_element(tags[p]);
    element.watchers = new_watch_node(task, p, element.watchers);
    // Changes made before this position joined the chain never visited it, so they are picked up
    // from the flags and stamps here.
    if (change_pending(task, tags[p])) position_set_insert(held.pending, p);
  }
  return 0;
}

void drop_list(RegisteredTask& task) {
  HeldList& held = task.watch;
  if (!held.held) return;
  // unlink_task removes all of the task's nodes from a chain, so a repeated tag simply finds none
  // the second time.
  for (const TagRef& ref : held.tags) unlink_task(*find_element(ref), task);
  held.held = false;
  held.address = nullptr;
  held.tags.clear();
  position_set_reset(held.pending, 0);
}

void end_waiting(RegisteredTask& task) {
  // Clearing the flag reports nothing by itself: the woken thread searches its pending positions
  // again and sets the flag anew if it must block.
  task.waiting = false;
  task.wakeup->notify_all();
}

}  // namespace sb
