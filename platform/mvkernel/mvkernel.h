// MVKERNEL: the operations of the platform's kernel library that the task calls.
//
// On this machine they are served by an in-process stand-in with one process-wide kernel: all
// state sits behind one mutex, so simulated peers and an operator may call from other threads
// while the task runs on its own. Peers are ordinary registered tasks that call these same
// operations with their own task ids. The host side (defining tags, start-up information, stop
// and wake requests, fault injection) is in mvkernel_host.h and is never called by the task.
//
// Results: 0 for success unless an operation says otherwise; after a failure MV_GET_ERRNO gives
// the calling task's code (the MV_E_* values below).
#pragma once

#include <cstddef>
#include <cstdint>

// A reference to one tag. `table` is the tag's kind (0..4) or 5 for a mailbox; `index` counts
// within that table, and the elements of an array tag have consecutive indexes.
struct TagRef {
  uint16_t table;
  uint16_t index;
};
inline bool operator==(TagRef a, TagRef b) { return a.table == b.table && a.index == b.index; }

inline constexpr uint16_t TAGREF_UNSET = 0xFFFD;  // `table` of a reference not yet assigned
inline constexpr uint16_t MAILBOX_TABLE = 5;

enum TagKind : int16_t {
  TAG_DIGITAL = 0,
  TAG_ANALOG = 1,
  TAG_REAL = 2,
  TAG_MESSAGE = 3,
  TAG_LONG = 4,
};

// The value of a message tag as it travels in value lists: {text pointer, capacity, length}.
// In a list it is packed without padding (MESSAGE_SLOT_SIZE bytes, the pointer first), so it is
// read and written with message_slot_get/put, never by overlaying this struct.
struct MessageValue {
  char* text;
  uint16_t capacity;
  uint16_t length;
};
inline constexpr std::size_t MESSAGE_SLOT_SIZE = sizeof(char*) + 4;

// Bytes that one value of a kind occupies in a packed value list: digital 2, analog 2, real 8,
// message MESSAGE_SLOT_SIZE, long 4, and 2 for a mailbox tag (MAILBOX_TABLE; it reads as its
// message count, cut at 0xFFFF); 0 for anything else.
//
// What a slot holds, in host byte order: digital a uint16 0 or 1 (writing any non-zero word
// stores 1), analog an int16, real a double, long an int32, message a MessageValue. A message
// read copies at most `capacity` bytes of the text to `text`, adds a NUL when a byte is left,
// and sets `length` to the bytes copied; a message write takes `length` bytes from `text`,
// ending early at a NUL, cut at the tag's text capacity. A write to a mailbox tag stores
// nothing: it changes no value, so only MV_F_WRITE signals it.
std::size_t value_slot_size(int kind);
// Read and write a message slot at any address (no alignment needed).
MessageValue message_slot_get(const void* slot);
void message_slot_put(void* slot, const MessageValue& value);

// The record that the kernel fills when it reports or reads a single tag: the value first, in
// its kind's slot (unaligned: read it with memcpy), then bytes of the kernel's own (the reported
// tag's reference and kind). 22 bytes with 32-bit addresses; wider with 64-bit ones.
// A change report (MV_CHG_WAIT, MV_CHREAD) writes the value slot of the reported tag's kind
// (other bytes below MESSAGE_SLOT_SIZE stay as the caller left them), the TagRef at offset
// TASK_VALUE_REF_OFFSET, the kind as an int16 at TASK_VALUE_KIND_OFFSET, its notes at
// TASK_VALUE_NOTE_OFFSET, and zeroes the rest.
// MV_READ into a TaskValue writes the value slot only.
inline constexpr std::size_t TASK_VALUE_SIZE = MESSAGE_SLOT_SIZE + 14;
inline constexpr std::size_t TASK_VALUE_REF_OFFSET = MESSAGE_SLOT_SIZE;
inline constexpr std::size_t TASK_VALUE_KIND_OFFSET = MESSAGE_SLOT_SIZE + 4;
// A byte of the kernel's own after the kind: notes on the report. TASK_NOTE_NONE_PENDING: when
// the report was made from the list the task's waits hold (MV_CHG_WAIT; MV_CHREAD with that
// list or a prefix of it), no other entry of that list had a change pending once this one was
// taken, so a scan of it now would find nothing. 0: nothing is known (more may be pending).
inline constexpr std::size_t TASK_VALUE_NOTE_OFFSET = MESSAGE_SLOT_SIZE + 6;
inline constexpr unsigned char TASK_NOTE_NONE_PENDING = 1;
struct TaskValue {
  unsigned char bytes[TASK_VALUE_SIZE];
};

// The message record of the mailbox operations. `data` is an address in the caller's memory;
// every other field has the width that crosses the wire.
struct MailboxEnvelope {
  void* data;             // data block: 8-byte header and payload
  uint16_t capacity;      // bytes available at `data` when a message is taken out
  uint16_t length;        // bytes of the data block
  uint16_t reserved_a;
  uint16_t reserved_b;
  uint16_t type_word;     // bits 0-3 message type, bit 6 swapped, bits 8-15 sender's node
  uint16_t request_node;  // low byte: node of the task that sent a request
  TagRef mailbox;         // the station's mailbox: names the station at both ends
  int16_t sender;         // task id of the sender
};

// The start-up information block that MV_GET_TASK_INFO fills (its first six fields); the task
// fills the rest itself. Text fields are NUL-terminated within their size.
struct KernelBlock {
  TagRef first_tag;  // not used by this task
  TagRef status_tag;
  TagRef message_tag;
  char app_dir[64];
  char bin_dir[64];
  char arguments[128];
  char mvname[32];
  char mvdomain[8];
  char mvuser[16];
  char task_name[32];
  char title[80];
};

// Failure codes (MV_GET_ERRNO). 6, 11, 27, 34 and 69 are the kernel's codes that the task gives
// a meaning to. The stand-in's own codes sit at 81 and up, away from every number the task
// interprets: a wait failure of 1 reads as "stop", 2 and 10 are results of the task's own
// modules, 16 is a wake code, 50..63 are exchange error numbers, 400 + code a status number.
enum MvErrno : int {
  MV_E_NONE = 0,
  MV_E_NO_MESSAGE = 6,     // no message at the mailbox position
  MV_E_NO_CHANGE = 11,     // no further change among the tags looked at
  MV_E_STOP = 27,          // the wait ended: the task is to stop
  MV_E_WAKE = 34,          // the wait was interrupted; MV_WAKE_CODE tells why
  MV_E_MAILBOX_FULL = 69,  // the destination mailbox holds its limit of messages
  MV_E_TASK = 81,          // no such registered task
  MV_E_ARGUMENT = 82,      // missing or malformed argument
  MV_E_TAG = 83,           // a reference that is not a tag of the right sort
  MV_E_NO_INFO = 84,       // no start-up information for the task name
  MV_E_SERVICE = 85,       // the kernel service (MVKERNEL) is not reachable or went away
  MV_E_INJECTED = 99,      // default code of an injected fault
};

// Wake code that the kernel gives when the host's wait limit ended a wait.
inline constexpr int MV_WAKE_TIMEOUT = 16;

// Every operation below except MV_GET_ERRNO is one counted "call" for fault injection
// (mvkernel_host.h): an injected failure returns the operation's failure result, records the
// code for the calling task (when the id is registered) and changes nothing else. An operation
// given a task id that is not registered fails with MV_E_TASK. Failure results are -1.
// References in a list are all checked before anything is read or written: one bad reference
// fails the call with MV_E_TAG, a null list or record with MV_E_ARGUMENT, and nothing changes.

// Copies the process environment's `name` into `buffer`: at most size - 1 characters, then a
// NUL. 0; -1 when the variable is unset (buffer then holds ""), `buffer` is null or size <= 0.
int MV_GETENV(const char* name, char* buffer, int size);

// Registers a task and gives its id: 0, 1, 2 ... in order of registration, never reused (ids
// of exited tasks stay unused until mvk_reset). Registering a name that is already registered
// gives a new id; both stay registered. -1 for a refused name (mvk_refuse_task), a null or
// empty name, or when the ids run out. A new task has no change pending.
int16_t MV_REGISTER(const char* task_name, const char* title, const char* mvname,
                    const char* mvdomain, const char* mvuser);

// Fills first_tag ({TAGREF_UNSET, 0}), status_tag, message_tag, app_dir, bin_dir and
// arguments from the start-up information that mvk_set_task_info gave for the task's name;
// texts are cut at their field size - 1, terminated, and the rest of the field zeroed. The
// other fields stay as they are. 0; -1 with MV_E_NO_INFO when there is none for the name,
// MV_E_ARGUMENT for a null block, MV_E_TASK.
int MV_GET_TASK_INFO(int16_t task, KernelBlock* block);

// 1 once a stop is requested for the task's name (mvk_request_stop), else 0; -1 (MV_E_TASK).
int MV_TEST_TERM(int16_t task);

// Unregisters the task: its change flags, failure code and wake state go. A wait of the task
// blocked on another thread ends with -1. 0; -1 (MV_E_TASK).
int MV_EXIT(int16_t task);

// The code of the task's last failure; a success does not clear it (MV_E_NONE before the first
// failure). MV_E_TASK for an id that is not registered.
int MV_GET_ERRNO(int16_t task);

// Reports the first of tags[*position .. count-1], then tags[0 .. *position-1], whose change
// flag is set for the task (a position outside 0..count-1 starts at 0): sets *position to its
// list index, fills `value` (see TaskValue) and clears the flag. With none it blocks until one
// is set. Before looking at the flags, and again at every wake-up, it checks in this order:
//   stop requested for the task's name -> fails with MV_E_STOP (wake code 1);
//   a wake from mvk_wake (pending or new) -> fails with MV_E_WAKE, wake code = the host's code;
// and when a wait limit is set and has passed with nothing to report -> fails with MV_E_WAKE,
// wake code MV_WAKE_TIMEOUT. A reset or the task's exit while blocked: -1.
// Failures: MV_E_ARGUMENT (null position or value, null tags with count > 0, a message slot in
// `value` with a capacity but no text pointer when a message tag is to be reported: that change
// stays pending), MV_E_TAG, MV_E_TASK.
int MV_CHG_WAIT(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
                TaskValue* value);

// The list is handed over, and checked, when a wait names an address or a count other than
// the task's last list's (or a first or last entry that differs): the kernel keeps a copy and
// the set of its entries with a change pending, so later waits on the same list cost nothing
// per entry. Rewriting entries of a list in place, with address, count, first and last entry
// unchanged, is seen only for an entry that is about to be reported: hand such a list over
// anew (another address or count). MV_CHREAD with that address and a count up to the list's
// uses the copy too; any other list of MV_CHREAD is checked and scanned as it is.
//
// As MV_CHG_WAIT without blocking and without wrapping: looks only at tags[*position ..
// count-1] (a negative position starts at 0). Fails with MV_E_NO_CHANGE when none of those has
// a change pending, *position and `value` untouched.
int MV_CHREAD(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
              TaskValue* value);

// The wake code of the task's last wait that ended by a stop (1), a wake (the host's code) or
// the wait limit (MV_WAKE_TIMEOUT); 0 before any. It stays until the next such end. -1 on
// failure (MV_E_TASK).
int MV_WAKE_CODE(int16_t task);

// Reads the listed tags into `values`, one slot each, packed in list order (value_slot_size).
// Failures: MV_E_TAG, MV_E_ARGUMENT (null values with count > 0, a message slot with a capacity
// but no text), MV_E_TASK.
int MV_READ(int16_t task, const TagRef* tags, uint16_t count, void* values);

// Writes the packed `values` into the listed tags. Each tag whose stored value changed is
// marked changed for every registered task, the writer included; MV_F_WRITE marks every listed
// tag even when its value stayed. Failures as MV_READ (a message slot with a length but no
// text is MV_E_ARGUMENT); nothing is written then.
int MV_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values);
int MV_F_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values);

// Set or clear the calling task's change flags of the listed tags; other tasks' flags stay.
// Failures: MV_E_TAG, MV_E_ARGUMENT, MV_E_TASK.
int MV_SET_CHG(int16_t task, const TagRef* tags, uint16_t count);
int MV_CLEAR_CHG(int16_t task, const TagRef* tags, uint16_t count);

// For each listed reference, when the output is given: kinds[i] = its table (0..4, or 5 for a
// mailbox) or -1 when it is no tag; offsets[i] = the byte offset of its slot in an MV_READ of
// the list, or 0xFFFF when it is no tag or its offset does not fit below 0xFFFF. 0; -1 when any
// reference is no tag, when offsets are asked for and one does not fit, or for null tags with
// count > 0 (outputs untouched then). No task id: an injected failure records no code.
int MV_TAG_TYPE(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets);

// Mailboxes hold queues of messages, oldest first at position 0. A message is a copy of the
// envelope's fields and of `length` bytes of its data block. `mailbox` must be a mailbox tag
// (MAILBOX_TABLE), else MV_E_TAG.

// *count = messages queued. Failures: MV_E_ARGUMENT (null count), MV_E_TAG, MV_E_TASK.
int MV_COUNT_MBX(int16_t task, TagRef mailbox, uint32_t* count);

// Copies the envelopes of up to `count` messages from position `first` into `records` (data
// null, capacity 0, length = the message's data bytes) and sets *number to how many; a `first`
// at or past the end copies none and succeeds. Messages stay. Failures: MV_E_ARGUMENT (null
// number, null records with count > 0), MV_E_TAG, MV_E_TASK.
int MV_QUERY_MBX(int16_t task, TagRef mailbox, MailboxEnvelope* records, uint32_t first,
                 uint32_t count, uint32_t* number);

// Takes the message at `position` out of the mailbox into `record`: every envelope field as
// sent except `data` and `capacity`, which stay the caller's. When `data` is non-null it copies
// at most `capacity` bytes of the data block there; `length` = the bytes copied (0 when the data
// was dropped: null data or capacity 0). A capacity smaller than the message takes the whole
// message out and copies its head only: the rest is gone, `length` < the length MV_QUERY_MBX
// gave tells the cut. `owner` must be a registered task as well. Failures:
// MV_E_NO_MESSAGE (no message at the position), MV_E_ARGUMENT (null record), MV_E_TAG, MV_E_TASK.
int MV_READ_MBX(int16_t task, int16_t owner, TagRef mailbox, MailboxEnvelope* record,
                uint32_t position);

// Appends a copy of the message to the destination mailbox and marks the mailbox tag changed
// for every registered task. Every envelope field is kept as written, `sender` included: the
// kernel does not put the writer's id there, so a receiver cannot take it as proof of origin.
// `owner` must be a registered task as well. Failures: MV_E_TAG (destination is not a
// mailbox), MV_E_MAILBOX_FULL (it holds its limit, mvk_set_mailbox_limit), MV_E_ARGUMENT (null
// record, or null data with length > 0), MV_E_TASK.
int MV_WRITE_MBX(int16_t task, int16_t owner, TagRef destination, const MailboxEnvelope* record);
