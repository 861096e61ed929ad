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
// message MESSAGE_SLOT_SIZE, long 4; 0 for anything else.
std::size_t value_slot_size(int kind);
MessageValue message_slot_get(const void* slot);
void message_slot_put(void* slot, const MessageValue& value);

// The record that the kernel fills when it reports or reads a single tag: the value first, in
// its kind's slot (unaligned: read it with memcpy), then bytes of the kernel's own (the reported
// tag's reference and kind). 22 bytes with 32-bit addresses; wider with 64-bit ones.
inline constexpr std::size_t TASK_VALUE_SIZE = MESSAGE_SLOT_SIZE + 14;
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

// Failure codes (MV_GET_ERRNO).
enum MvErrno : int {
  MV_E_NONE = 0,
  MV_E_TASK = 1,          // no such registered task
  MV_E_ARGUMENT = 2,      // missing or malformed argument
  MV_E_TAG = 3,           // a reference that is not a tag of the right sort
  MV_E_NO_INFO = 4,       // no start-up information for the task name
  MV_E_NO_MESSAGE = 6,    // no message at the mailbox position
  MV_E_NO_CHANGE = 11,    // no further change among the tags looked at
  MV_E_STOP = 27,         // the wait ended: the task is to stop
  MV_E_WAKE = 34,         // the wait was interrupted; MV_WAKE_CODE tells why
  MV_E_MAILBOX_FULL = 69, // the destination mailbox holds its limit of messages
  MV_E_INJECTED = 99,     // default code of an injected fault
};

// Wake code that the kernel gives when the host's wait limit ended a wait.
inline constexpr int MV_WAKE_TIMEOUT = 16;

int MV_GETENV(const char* name, char* buffer, int size);
int16_t MV_REGISTER(const char* task_name, const char* title, const char* mvname,
                    const char* mvdomain, const char* mvuser);
int MV_GET_TASK_INFO(int16_t task, KernelBlock* block);
int MV_TEST_TERM(int16_t task);
int MV_EXIT(int16_t task);
int MV_GET_ERRNO(int16_t task);

int MV_CHG_WAIT(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
                TaskValue* value);
int MV_CHREAD(int16_t task, const TagRef* tags, uint16_t count, int32_t* position,
              TaskValue* value);
int MV_WAKE_CODE(int16_t task);

int MV_READ(int16_t task, const TagRef* tags, uint16_t count, void* values);
int MV_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values);
int MV_F_WRITE(int16_t task, const TagRef* tags, uint16_t count, const void* values);
int MV_SET_CHG(int16_t task, const TagRef* tags, uint16_t count);
int MV_CLEAR_CHG(int16_t task, const TagRef* tags, uint16_t count);
int MV_TAG_TYPE(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets);

int MV_COUNT_MBX(int16_t task, TagRef mailbox, uint32_t* count);
int MV_QUERY_MBX(int16_t task, TagRef mailbox, MailboxEnvelope* records, uint32_t first,
                 uint32_t count, uint32_t* number);
int MV_READ_MBX(int16_t task, int16_t owner, TagRef mailbox, MailboxEnvelope* record,
                uint32_t position);
int MV_WRITE_MBX(int16_t task, int16_t owner, TagRef destination, const MailboxEnvelope* record);
