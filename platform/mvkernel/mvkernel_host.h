// Host side of the kernel stand-in: what the simulation host and the tests use to set up and
// drive the kernel. The task never calls these. They take the kernel's one lock like the MV_
// operations, so any thread may call them; they are not MV_ calls (never counted by mvk_calls,
// never failed by fault injection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

// Empties the kernel: no tags, tasks, start-up information, refusals, stop requests or faults;
// wait limit off, call count 0, task ids from 0 again. A wait blocked on another thread ends
// with -1.
void mvk_reset();

// Forgets registered tasks but keeps the kernel's tags, values, mailboxes with their messages
// and limits, start-up information, refusals, wait limit and kernel-wide fault plans, so that a
// test can start the task again against live peers. With a name: only the tasks registered
// under it, the stop request for the name and the name's fault plans and call count; with null:
// every task, every stop request, every name's plans. Blocked waits of forgotten tasks end with
// -1. Task ids keep counting (never reused), so a stale id cannot reach a new registration.
void mvk_reset_tasks(const char* task_name);

// Defines a tag (kind 0..4) or mailbox (kind 5) of `elements` consecutive elements (1 for a
// tag that is not an array) and gives the reference of element 0. Message tags hold at most
// `text_capacity` characters; 0 there gives a message tag 255 characters. The initial value is
// 0 (empty text, empty mailbox with a limit of 1000). `ref` may be null. 0, or -1 for a null or
// empty or duplicate name, a bad kind, 0 elements, or a table that would pass 65536 elements.
// Only element 0 has the name.
int mvk_define_tag(const char* name, int kind, uint32_t elements, TagRef* ref,
                   uint16_t text_capacity = 0);
// Defines a tag or mailbox as mvk_define_tag does, but with element 0 at exactly `at`, so that
// a host can lay out the tags an object table names at the references it gives. Elements
// between defined tags that nobody defined stay no tag (MV_TAG_TYPE -1 for them); a later
// mvk_define_tag of the same kind continues after the highest element defined. -1 for a bad
// name or kind, 0 elements, `at.table` other than `kind`, elements that would pass index
// 65535, or any element of the range already taken by another tag.
int mvk_define_tag_at(const char* name, int kind, uint32_t elements, TagRef at,
                      uint16_t text_capacity = 0);
int mvk_find_tag(const char* name, TagRef* ref);  // 0, or -1 when not defined

// Every named tag, by name: element 0's reference, the number of elements (consecutive defined
// elements up to the next named tag, a gap or the table's end) and, for message tags, the text
// capacity (0 for other kinds). For the operator's tool.
struct MvkTagInfo {
  std::string name;
  TagRef ref;
  uint32_t elements;
  uint16_t text_capacity;
};
std::vector<MvkTagInfo> mvk_list_tags();

// Operator reads and writes (write rules as for MV_WRITE, change flags included; `forced` as
// MV_F_WRITE). Numbers are stored as the tag's kind stores them: digital 1 for any non-zero
// number (NaN 0); analog and long rounded to nearest (halves away from zero), saturated at the
// kind's range, NaN 0; real as given. A mailbox reads as its message count; a number written
// to it stores nothing and signals only when forced. Texts: message tags only, cut at the
// tag's capacity and at a NUL. 0, or -1 for a bad reference or a reference of the wrong kind
// (numbers on a message tag, texts on any other).
int mvk_read_number(TagRef tag, double* value);
int mvk_write_number(TagRef tag, double value, bool forced = false);
int mvk_read_text(TagRef tag, std::string* text);
int mvk_write_text(TagRef tag, const std::string& text, bool forced = false);

// Start-up information handed over by MV_GET_TASK_INFO to the task registered under the name.
struct MvkTaskInfo {
  TagRef status_tag;
  TagRef message_tag;
  std::string app_dir;
  std::string bin_dir;
  std::string arguments;
};
// Replaces any earlier information for the name; it serves every later MV_GET_TASK_INFO.
void mvk_set_task_info(const char* task_name, const MvkTaskInfo& info);
// MV_REGISTER gives -1 for the name from now on; tasks already registered under it stay.
void mvk_refuse_task(const char* task_name);

// Registered task id of a name (the newest registration when there are several), or -1.
int16_t mvk_task_id(const char* task_name);

// Asks the task of that name to stop: MV_TEST_TERM gives 1, a blocked MV_CHG_WAIT fails with
// 27. A request made before the task registers holds for it; it holds for every task of that
// name, now and later, until mvk_reset.
void mvk_request_stop(const char* task_name);
// The same for one registered task id only (other tasks of its name go on); holds until the
// task exits. 0, or -1 when the id is not registered.
int mvk_request_stop_task(int16_t task);
// Wakes the task's blocked MV_CHG_WAIT (or its next one) with failure 34; MV_WAKE_CODE then
// gives `code`. Applies to every registered task of that name; no effect when none is. A
// second wake before the wait ran replaces the code; one wait consumes it.
void mvk_wake(const char* task_name, int code);
// Blocks the calling host thread until a task of that name is blocked in MV_CHG_WAIT with
// nothing to report, or `timeout_ms` has passed. 0, or -1 after the timeout. Lets a test or a
// simulated peer act on a wait that is known to be blocked, without sleeping. A change of a tag
// the wait watches, a stop or a wake ends "nothing to report" the moment it is marked, so a
// write followed by this call returns only once the task has taken the change and blocked again.
int mvk_await_waiting(const char* task_name, int timeout_ms);
// mvk_wake and mvk_await_waiting for one registered task id. mvk_wake_task: 0, or -1 when the
// id is not registered. mvk_await_waiting_task: -1 also when the id is or becomes unregistered
// before the timeout passes without the task blocking.
int mvk_wake_task(int16_t task, int code);
int mvk_await_waiting_task(int16_t task, int timeout_ms);
// A blocked MV_CHG_WAIT that waits longer than this fails with 34 and wake code 16; 0 (or a
// negative value): no limit. A wait takes the limit in force when it starts.
void mvk_set_wait_limit_ms(int milliseconds);

// Mailboxes.
// Most messages the mailbox holds before MV_WRITE_MBX fails with 69 (default 1000; 0: every
// write fails). Ignored for a reference that is not a mailbox.
void mvk_set_mailbox_limit(TagRef mailbox, uint32_t limit);
struct MvkMessage {
  MailboxEnvelope envelope;  // as sent, but `data` null; `length` the data bytes held
  std::vector<unsigned char> data;
};
// The messages queued in a mailbox, oldest first (empty for a bad reference).
std::vector<MvkMessage> mvk_mailbox_messages(TagRef mailbox);
// Puts a message into a mailbox as an operator would: the envelope as given (`data` ignored,
// `length` taken from `data`), the mailbox's limit and change marking as for MV_WRITE_MBX, but
// no task is needed and nothing is counted. 0, or -1 for a reference that is no mailbox, a
// full mailbox or more than 65535 data bytes.
int mvk_send_message(TagRef mailbox, const MailboxEnvelope& envelope,
                     const std::vector<unsigned char>& data);

// Unregisters a task as MV_EXIT does, from the host: not counted, never failed by injection.
// 0, or -1 when the id is not registered. The kernel service uses it for the tasks of a client
// that disconnected.
int mvk_exit_task(int16_t task);

// A look at the traffic, for the simulation's measures of rates and liveness: the observer is
// called, under the kernel's lock and on the calling thread, for every message a task puts into
// a mailbox (MV_WRITE_MBX) or takes out of one (MV_READ_MBX), and for every element a task
// writes (MV_WRITE, MV_F_WRITE, also when the value stays). It must not call the kernel. Null
// (the default) turns it off; mvk_reset leaves it as it is.
enum class MvkEventKind { PUT, TAKE, WRITE };
struct MvkEvent {
  MvkEventKind kind;
  const char* task;                   // the calling task's name
  TagRef ref;                         // the mailbox (PUT, TAKE) or the element written
  const MailboxEnvelope* envelope;    // PUT, TAKE: the envelope as sent (not its data); else null
  bool changed;                       // WRITE: marked changed (a new value, or forced)
  uint64_t call;                      // WRITE: the same for every element of one call
};
using MvkObserver = void (*)(const MvkEvent& event, void* context);
void mvk_set_observer(MvkObserver observer, void* context);

// Fault injection. The next `n` calls of the named operation ("MV_READ", "MV_WRITE_MBX", ...)
// fail with `code`; or the `nth` kernel call of any operation from now on (1 = the next) fails.
// A failing call changes nothing and sets the caller's MV_GET_ERRNO code. Calls of every task
// count, peers included. MV_GET_ERRNO is never failed nor counted. A new mvk_fail_next for an
// operation replaces its earlier plan (n <= 0 cancels it); a new mvk_fail_nth_call replaces the
// earlier one (0 cancels it). Both plans count every call, so they may be combined.
void mvk_fail_next(const char* operation, int n, int code = MV_E_INJECTED);
void mvk_fail_nth_call(unsigned long nth, int code = MV_E_INJECTED);
// Number of MV_ calls (all but MV_GET_ERRNO) since the last reset: the calls that
// mvk_fail_nth_call counts, so 1..mvk_calls() walks every call of a run.
unsigned long mvk_calls();
// Number of MV_GET_ERRNO calls since the last reset, every task's (they are not in mvk_calls):
// what benchmarks add to mvk_calls_for to give the kernel calls a transfer costs.
unsigned long mvk_errno_calls();

// Fault injection aimed at one task. The same plans as above, but they count and fail only the
// calls attributed to `task_name`, so that a peer's calls on another thread never consume or
// shift a fault meant for the task. A call is attributed to:
//   - the name of the registered task whose id it passes;
//   - for MV_REGISTER, the name it registers;
//   - for a call without a registered id (MV_GETENV, MV_TAG_TYPE, an unknown id), the name the
//     calling thread is bound to: its last successful MV_REGISTER, or mvk_bind_thread.
// A call attributed to a name also counts in the kernel-wide plans above; when both fail one
// call, the kernel-wide code wins. MV_TAG_TYPE and MV_GETENV record no code (no task id).
// Plans and counts of a name last until mvk_reset or mvk_reset_tasks for it.
void mvk_fail_next_for(const char* task_name, const char* operation, int n,
                       int code = MV_E_INJECTED);
void mvk_fail_nth_call_for(const char* task_name, unsigned long nth, int code = MV_E_INJECTED);
// Calls attributed to the name since the last reset (what mvk_fail_nth_call_for counts).
unsigned long mvk_calls_for(const char* task_name);
// Binds the calling thread to a task name for calls without a task id (null or "": unbinds).
// A thread that registers is bound to the registered name already; this serves a thread that
// registered several tasks, or calls before it registers. mvk_reset unbinds every thread.
void mvk_bind_thread(const char* task_name);
