// The kernel stand-in's one record of state, and the few helpers that every operation file uses
// on it. Internal to platform/mvkernel: the task sees only mvkernel.h, the host mvkernel_host.h.
//
// Locking: every MV_ and mvk_ function takes `g_kernel.mutex` for its whole run (KernelLock);
// the helpers below expect it held. A blocked MV_CHG_WAIT waits on `g_kernel.changed`, which is
// notified after everything that may end a wait: a tag or mailbox change, a stop or wake
// request, a task's exit, a new wait limit, a reset.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb {

inline constexpr int KERNEL_TABLES = 6;                  // kinds 0..4 and the mailbox table 5
inline constexpr uint32_t DEFAULT_MAILBOX_LIMIT = 1000;  // messages per mailbox
inline constexpr uint16_t DEFAULT_TEXT_CAPACITY = 255;   // message tag defined with capacity 0
inline constexpr uint32_t TABLE_SIZE_LIMIT = 0x10000;    // indexes are 16-bit

// One queued mailbox message: the envelope as sent (its `data` cleared) and its data bytes.
struct StoredMessage {
  MailboxEnvelope envelope;
  std::vector<unsigned char> data;
};

// One element of a tag. Which fields mean something depends on the table: `integer` holds
// digital (0/1), analog and long values, `real` the real ones, `text` the message ones; a
// mailbox element holds `messages` and `mailbox_limit`. A table may hold gaps (elements below a
// tag defined at a given reference that nobody defined): they are not `defined` and no tag.
struct TagElement {
  bool defined = true;
  int32_t integer = 0;
  double real = 0.0;
  std::string text;
  uint16_t text_capacity = 0;
  std::vector<StoredMessage> messages;  // oldest first; at most a few thousand
  uint32_t mailbox_limit = DEFAULT_MAILBOX_LIMIT;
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
  std::string name;
  std::string title, mvname, mvdomain, mvuser;
  std::array<std::vector<uint8_t>, KERNEL_TABLES> changed;  // per element: 1 = change pending
  int last_errno = MV_E_NONE;
  int wake_code = 0;          // what MV_WAKE_CODE gives
  bool wake_pending = false;  // mvk_wake arrived; the current or next wait ends with 34
  int pending_wake_code = 0;
  // Blocked in MV_CHG_WAIT with nothing to report (mvk_await_waiting): set when the wait blocks,
  // cleared as soon as anything is marked that will end it (a change of a tag in `wait_tags`,
  // a stop or wake request), not only when the waiting thread gets to run again.
  bool waiting = false;
  const TagRef* wait_tags = nullptr;  // the blocked wait's list, valid while `waiting`
  uint16_t wait_count = 0;
  bool stop_requested = false;  // by id (mvk_request_stop_task); by name: KernelState
  FaultPlans* plans = nullptr;  // those of the task's name, in KernelState::task_faults
};

struct KernelState {
  std::mutex mutex;
  std::condition_variable changed;

  std::array<std::vector<TagElement>, KERNEL_TABLES> tables;
  std::map<std::string, TagRef> tag_names;  // name -> element 0

  std::map<int16_t, RegisteredTask> tasks;
  int next_task_id = 0;
  std::map<std::string, MvkTaskInfo> task_infos;
  std::set<std::string> refused_names;
  std::set<std::string> stop_requested;  // by task name; holds for later registrations too

  int wait_limit_ms = 0;         // 0: no limit
  unsigned long generation = 0;  // bumped by mvk_reset so that blocked waits notice

  FaultPlans faults;                              // every call of every task
  std::map<std::string, FaultPlans> task_faults;  // by task name: that name's calls only
};

extern KernelState g_kernel;

using KernelLock = std::unique_lock<std::mutex>;

// Back to the empty kernel (mutex held). Blocked waits see the new generation and fail.
void kernel_clear();

// The element that `ref` names, or null when it is no tag.
TagElement* find_element(TagRef ref);
inline bool is_mailbox(TagRef ref) {
  return ref.table == MAILBOX_TABLE && find_element(ref);
}

// The registered task of an id, or null.
RegisteredTask* find_task(int16_t task);
// A stop is requested for the task, by its id or by its name.
bool stop_requested_for(const RegisteredTask& task);

// Change flag of one (task, tag) pair; `ref` must name an element.
uint8_t& change_flag(RegisteredTask& task, TagRef ref);
// Sets the task's change flag of `ref` (an element); a blocked wait that watches it is no longer
// one with nothing to report.
void mark_changed(RegisteredTask& task, TagRef ref);
// Marks `ref` changed for every registered task and wakes the blocked waits.
void mark_changed_for_all(TagRef ref);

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
// this call is to fail.
std::optional<int> take_injected_fault(const char* operation, FaultPlans* own);

// Failure exit of an operation: records `code` as the task's last failure (when the task is
// registered) and gives -1.
int fail(RegisteredTask* task, int code);

// Runs the common start of an operation of a registered task: the injection gate, then the
// task-id check. Gives the task, or null after recording the failure.
RegisteredTask* enter_task_operation(const char* operation, int16_t task);

}  // namespace sb
