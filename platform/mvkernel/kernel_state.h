// The kernel stand-in's one record of state, and the few helpers that every operation file uses
// on it. Internal to platform/mvkernel: the task sees only mvkernel.h, the host mvkernel_host.h.
//
// Locking: every MV_ and mvk_ function takes `g_kernel.mutex` for its whole run (KernelLock);
// the helpers below expect it held. A blocked MV_CHG_WAIT waits on its own task's condition
// variable, which is notified only by what may end that wait (a change of a tag it watches, a
// stop or wake aimed at it, its exit, a reset). Host threads in mvk_await_waiting wait on
// `g_kernel.host_event`, notified when a wait blocks and when tasks go.
//
// Change flags (change_flags.h) are kept without touching every task on a write: each element
// carries the sequence number of its last change (`stamp`); a task has a change of the element
// pending when that is newer than what the task last took or cleared, or when the task set the
// flag itself.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mvkernel/message_queue.h"
#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/position_set.h"

namespace sb {

inline constexpr int KERNEL_TABLES = 6;                  // kinds 0..4 and the mailbox table 5
inline constexpr uint32_t DEFAULT_MAILBOX_LIMIT = 1000;  // messages per mailbox
inline constexpr uint16_t DEFAULT_TEXT_CAPACITY = 255;   // message tag defined with capacity 0
inline constexpr uint32_t TABLE_SIZE_LIMIT = 0x10000;    // indexes are 16-bit
inline constexpr uint32_t NO_WATCHER = 0xFFFFFFFF;       // end of an element's watcher chain

inline constexpr uint32_t GAP_ELEMENT = 0xFFFFFFFE;  // `watchers` of an element not defined

// What only message and mailbox elements hold, kept out of line so that the elements of the
// number tables stay small.
struct ElementStore {
  std::string text;  // message tags
  uint16_t text_capacity = 0;
  MessageQueue messages;  // mailboxes: oldest first
  uint32_t mailbox_limit = DEFAULT_MAILBOX_LIMIT;
};

// One element of a tag: 16 bytes, four to a cache line, since a reply's thousands of items are
// stored in one call and each store touches its element. `integer` holds digital (0/1), analog
// and long values, and for message and mailbox elements the index of their ElementStore in
// KernelState::stores; real values sit in KernelState::reals by index (real_of). A table may
// hold gaps (elements below a tag defined at a given reference that nobody defined): their
// `watchers` is GAP_ELEMENT and they are no tag. Defined elements have NO_WATCHER or the first
// node of their watcher chain there (gaps are never watched: lists are checked when held).
struct TagElement {
  uint64_t stamp = 0;  // sequence number of the last change; 0: none yet
  uint32_t watchers = GAP_ELEMENT;
  int32_t integer = 0;
};
static_assert(sizeof(TagElement) == 16);

inline bool is_defined(const TagElement& element) {
  return element.watchers != GAP_ELEMENT;
}

// One entry of an element's watcher chain: position `position` of the held list of `task`.
struct WatchNode {
  struct RegisteredTask* task;
  uint32_t next;
  uint16_t position;
};

// A task's change flags of one table, by element index; shorter vectors read as zeros.
struct TaskFlags {
  std::vector<uint64_t> taken;  // stamp of the element when the task last took or cleared it
  std::vector<uint8_t> set;     // set by the task itself (MV_SET_CHG)
};

// The watch list a task waits on, handed over by MV_CHG_WAIT and validated then: a copy of the
// references and the set of positions whose tag has a change pending for the task, kept as
// tags change (change_flags.h).
struct HeldList {
  bool held = false;
  const TagRef* address = nullptr;  // identity of the caller's list
  std::vector<TagRef> tags;
  PositionSet pending;
};

struct InjectedFault {
  int remaining = 0;
  int code = MV_E_INJECTED;
};

// One set of fault plans and the calls they count: the kernel-wide one counts every call, the
// one of a task name only the calls attributed to that name (attributed_plans).
struct FaultPlans {
  std::map<std::string, InjectedFault> next_failures;  // by operation name
  unsigned long nth_call_countdown = 0;                // 0: off; 1: the next counted call fails
  int nth_call_code = MV_E_INJECTED;
  unsigned long calls = 0;  // counted MV_ calls since the last reset
};

struct RegisteredTask {
  int16_t id = -1;
  std::string name;
  std::string title, mvname, mvdomain, mvuser;
  std::array<TaskFlags, KERNEL_TABLES> flags;
  uint64_t registered_at = 0;  // changes up to this sequence number are not pending for it
  HeldList watch;
  int wake_code = 0;          // what MV_WAKE_CODE gives
  bool wake_pending = false;  // mvk_wake arrived; the current or next wait ends with 34
  int pending_wake_code = 0;
  // Blocked in MV_CHG_WAIT with nothing to report (mvk_await_waiting): set when the wait blocks,
  // cleared as soon as anything is marked that will end it (a change of a tag in its held list,
  // a stop or wake request), not only when the waiting thread gets to run again.
  bool waiting = false;
  bool stop_requested = false;  // by id (mvk_request_stop_task); by name: KernelState
  FaultPlans* plans = nullptr;  // those of the task's name, in KernelState::task_faults
  // Shared with a blocked wait, which may outlive the record (an exit from another thread).
  std::shared_ptr<std::condition_variable> wakeup = std::make_shared<std::condition_variable>();
};

struct KernelState {
  std::mutex mutex;
  std::condition_variable host_event;  // a wait blocked, or tasks went (mvk_await_waiting)

  std::array<std::vector<TagElement>, KERNEL_TABLES> tables;
  std::array<uint32_t, KERNEL_TABLES> gaps{};  // elements of each table that are not defined
  std::vector<ElementStore> stores;            // texts and queues of message and mailbox elements
  std::vector<double> reals;                   // values of the real table's elements, by index
  std::map<std::string, TagRef> tag_names;     // name -> element 0
  uint64_t change_sequence = 0;                // last stamp given
  std::vector<WatchNode> watch_nodes;          // the watcher chains' nodes
  uint32_t free_watch_node = NO_WATCHER;       // chain of unused nodes through `next`

  std::map<int16_t, RegisteredTask> tasks;
  std::vector<RegisteredTask*> task_by_id;  // the records of `tasks` by id; null: none
  int next_task_id = 0;
  std::map<std::string, MvkTaskInfo> task_infos;
  std::set<std::string> refused_names;
  std::set<std::string> stop_requested;  // by task name; holds for later registrations too

  int wait_limit_ms = 0;         // 0: no limit
  unsigned long generation = 0;  // bumped by mvk_reset so that blocked waits notice

  MvkObserver observer = nullptr;  // mvk_set_observer; kept by kernel_clear
  void* observer_context = nullptr;

  FaultPlans faults;                              // every call of every task
  std::map<std::string, FaultPlans> task_faults;  // by task name: that name's calls only
};

extern KernelState g_kernel;

using KernelLock = std::unique_lock<std::mutex>;

// Back to the empty kernel (mutex held). Blocked waits see the new generation and fail.
void kernel_clear();

// The element that `ref` names, or null when it is no tag.
inline TagElement* find_element(TagRef ref) {
  if (ref.table >= KERNEL_TABLES) return nullptr;
  auto& table = g_kernel.tables[ref.table];
  return ref.index < table.size() && is_defined(table[ref.index]) ? &table[ref.index] : nullptr;
}
// The store of a message or mailbox element.
inline ElementStore& store_of(const TagElement& element) {
  return g_kernel.stores[static_cast<uint32_t>(element.integer)];
}
// The value of an element of the real table.
inline double& real_of(const TagElement& element) {
  return g_kernel.reals[static_cast<std::size_t>(&element - g_kernel.tables[TAG_REAL].data())];
}
inline bool is_mailbox(TagRef ref) {
  return ref.table == MAILBOX_TABLE && find_element(ref);
}

// The registered task of an id, or null.
inline RegisteredTask* find_task(int16_t task) {
  const auto& by_id = g_kernel.task_by_id;
  return task >= 0 && static_cast<std::size_t>(task) < by_id.size() ? by_id[task] : nullptr;
}

// Each id's failure code, readable without the lock (MV_GET_ERRNO is called after every failed
// call). Written under the lock by registration, fail and forget_task.
// MV_E_TASK for an id that is not registered.
int task_errno(int16_t task);
void set_task_errno(int16_t task, int code);
void clear_task_errno(int16_t task);  // the id is not registered any more
// MV_GET_ERRNO calls since the last reset (mvk_errno_calls); counted without the lock.
extern std::atomic<unsigned long> g_errno_calls;
// A stop is requested for the task, by its id or by its name.
bool stop_requested_for(const RegisteredTask& task);
// Forgets a registered task: its held list leaves the watcher chains, a blocked wait of it
// ends (-1), host threads awaiting it are told.
void forget_task(int16_t task);

// The plans of a task name (made on first use).
FaultPlans& plans_of(const std::string& task_name);
// The plans a call is attributed to: those of the registered task `task`'s name when there is
// one, else those of the name the calling thread is bound to (its last successful MV_REGISTER
// or mvk_bind_thread since the last mvk_reset), else null.
FaultPlans* attributed_plans(int16_t task);
// Binds the calling thread to a task name (null or empty: unbinds it).
void bind_thread(const char* task_name);

// The gate at the start of each MV_ operation except MV_GET_ERRNO: counts the call in the
// kernel-wide plans and in `own` (when given), and gives the code of an injected fault when
// this call is to fail: true and *code set.
bool take_injected_fault(const char* operation, FaultPlans* own, int* code);

// Failure exit of an operation: records `code` as the task's last failure (when the task is
// registered) and gives -1.
int fail(RegisteredTask* task, int code);

// Runs the common start of an operation of a registered task: the injection gate, then the
// task-id check. Gives the task, or null after recording the failure.
RegisteredTask* enter_task_operation(const char* operation, int16_t task);

}  // namespace sb
