// Host side of the kernel stand-in: what the simulation host and the tests use to set up and
// drive the kernel. The task never calls these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

// Empties the kernel: no tags, tasks, start-up information, refusals or faults; wait limit off.
void mvk_reset();

// Defines a tag (kind 0..4) or mailbox (kind 5) of `elements` consecutive elements (1 for a
// tag that is not an array) and gives the reference of element 0. Message tags hold at most
// `text_capacity` characters. The initial value is 0 (empty text, empty mailbox). 0, or -1 for
// a duplicate name, a bad kind, or a table that would overflow.
int mvk_define_tag(const char* name, int kind, uint32_t elements, TagRef* ref,
                   uint16_t text_capacity = 0);
int mvk_find_tag(const char* name, TagRef* ref);  // 0, or -1 when not defined

// Operator reads and writes (write rules as for MV_WRITE, change flags included; `forced` as
// MV_F_WRITE). Numbers are stored as the tag's kind stores them. 0, or -1 for a bad reference.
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
void mvk_set_task_info(const char* task_name, const MvkTaskInfo& info);
void mvk_refuse_task(const char* task_name);  // MV_REGISTER gives -1 for it

// Registered task id of a name, or -1.
int16_t mvk_task_id(const char* task_name);

// Asks the task of that name to stop: MV_TEST_TERM gives 1, a blocked MV_CHG_WAIT fails with
// 27. A request made before the task registers holds for it.
void mvk_request_stop(const char* task_name);
// Wakes the task's blocked MV_CHG_WAIT (or its next one) with failure 34; MV_WAKE_CODE then
// gives `code`.
void mvk_wake(const char* task_name, int code);
// A blocked MV_CHG_WAIT that waits longer than this fails with 34 and wake code 16; 0: no limit.
void mvk_set_wait_limit_ms(int milliseconds);

// Mailboxes.
void mvk_set_mailbox_limit(TagRef mailbox, uint32_t limit);  // default 1000 messages
struct MvkMessage {
  MailboxEnvelope envelope;  // `data` null; `length` the data bytes held
  std::vector<unsigned char> data;
};
// The messages queued in a mailbox, oldest first (empty for a bad reference).
std::vector<MvkMessage> mvk_mailbox_messages(TagRef mailbox);

// Fault injection. The next `n` calls of the named operation ("MV_READ", "MV_WRITE_MBX", ...)
// fail with `code`; or the `nth` kernel call of any operation from now on (1 = the next) fails.
// A failing call changes nothing and sets the caller's MV_GET_ERRNO code.
void mvk_fail_next(const char* operation, int n, int code = MV_E_INJECTED);
void mvk_fail_nth_call(unsigned long nth, int code = MV_E_INJECTED);
// Number of MV_ calls served since the last reset (to size a walk over every start-up step).
unsigned long mvk_calls();
