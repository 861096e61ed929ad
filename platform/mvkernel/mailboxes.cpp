// Mailbox operations: count, look at, take out and put in messages of a mailbox tag's queue.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/mvkernel/change_flags.h"
#include "platform/mvkernel/kernel_state.h"
#include "platform/mvkernel/service_client.h"

using namespace sb;

namespace {

// The envelope fields of a stored message as the receiver sees them, without a data block.
MailboxEnvelope envelope_without_data(const StoredMessage& message) {
  // The length comes from the stored bytes, and no data pointer is given because the block belongs
  // to the queue: a receiver learns that 12 bytes wait, but has to take the message to get them.
  MailboxEnvelope envelope = message.envelope;
  envelope.data = nullptr;
  envelope.capacity = 0;
  envelope.length = static_cast<uint16_t>(message.data.size());
  return envelope;
}

}  // namespace

// When kernel_served() holds, the call goes to the service client before the lock is taken and
// nothing below runs. Otherwise the injection gate and the task check come first, then the
// argument, then the tag; *count is written only on success.
int MV_COUNT_MBX(int16_t task, TagRef mailbox, uint32_t* count) {
  if (kernel_served()) return service_count_mbx(task, mailbox, count);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_COUNT_MBX", task);
  if (!caller) return -1;
  if (count == nullptr) return fail(caller, MV_E_ARGUMENT);
  // This check must come before the dereference of find_element, which gives null for anything
  // that is no defined tag.
  if (!is_mailbox(mailbox)) return fail(caller, MV_E_TAG);
  *count = static_cast<uint32_t>(queue_size(store_of(*find_element(mailbox)).messages));
  return 0;
}

int MV_QUERY_MBX(int16_t task, TagRef mailbox, MailboxEnvelope* records, uint32_t first,
                 uint32_t count, uint32_t* number) {
  if (kernel_served()) return service_query_mbx(task, mailbox, records, first, count, number);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_QUERY_MBX", task);
  if (!caller) return -1;
  if (number == nullptr || (count > 0 && records == nullptr)) return fail(caller, MV_E_ARGUMENT);
  if (!is_mailbox(mailbox)) return fail(caller, MV_E_TAG);
  const auto& messages = store_of(*find_element(mailbox)).messages;
  uint32_t held = static_cast<uint32_t>(queue_size(messages));
  // Testing first < held keeps the unsigned subtraction from wrapping. With 3 messages held, first
  // 1 and count 4 give min(4, 2) = 2; first 3 gives 0, which is still a success.
  uint32_t copied = first < held ? std::min(count, held - first) : 0;
  for (uint32_t i = 0; i < copied; ++i)
    records[i] = envelope_without_data(queue_at(messages, first + i));
  *number = copied;
  return 0;
}

// A successful call removes the message even when only part of its data, or none, was copied. A
// failed one leaves both the record and the queue as they were. `owner` has to be a registered
// task and plays no further part.
int MV_READ_MBX(int16_t task, int16_t owner, TagRef mailbox, MailboxEnvelope* record,
                uint32_t position) {
  if (kernel_served()) return service_read_mbx(task, owner, mailbox, record, position);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_READ_MBX", task);
  if (!caller) return -1;
  if (!find_task(owner)) return fail(caller, MV_E_TASK);
  if (record == nullptr) return fail(caller, MV_E_ARGUMENT);
  if (!is_mailbox(mailbox)) return fail(caller, MV_E_TAG);
  auto& messages = store_of(*find_element(mailbox)).messages;
  if (position >= queue_size(messages)) return fail(caller, MV_E_NO_MESSAGE);

  // The caller's data address and capacity stay; a block that is too small takes the head of
  // the data, never more than its capacity.
  const StoredMessage& message = queue_at(messages, position);
  // Saved first, because the assignment of the whole envelope below overwrites both with the
  // stored null pointer and the sender's capacity.
  void* data = record->data;
  uint16_t capacity = record->capacity;
  std::size_t copied = data ? std::min<std::size_t>(message.data.size(), capacity) : 0;
  if (copied > 0) std::memcpy(data, message.data.data(), copied);
  *record = message.envelope;
  record->data = data;
  record->capacity = capacity;
  record->length = static_cast<uint16_t>(copied);
  // Called before the erase, while `message` still refers to the taken message's slot. The mutex
  // is held, so an observer must not call anything that locks it again. The envelope shows the
  // length as sent, not the bytes copied.
  if (g_kernel.observer != nullptr) {
    g_kernel.observer({MvkEventKind::TAKE, caller->name.c_str(), mailbox, &message.envelope, false, 0},
                      g_kernel.observer_context);
  }
  queue_erase(messages, position);  // the oldest in constant time; its block stays for reuse
  return 0;
}

// Every check comes before queue_push, so a refused write leaves the queue unchanged. Null data is
// accepted with length 0, which queues an empty message.
int MV_WRITE_MBX(int16_t task, int16_t owner, TagRef destination, const MailboxEnvelope* record) {
  if (kernel_served()) return service_write_mbx(task, owner, destination, record);
  KernelLock lock(g_kernel.mutex);
  RegisteredTask* caller = enter_task_operation("MV_WRITE_MBX", task);
  if (!caller) return -1;
  if (!find_task(owner)) return fail(caller, MV_E_TASK);
  if (record == nullptr || (record->data == nullptr && record->length > 0)) {
    return fail(caller, MV_E_ARGUMENT);
  }
  if (!is_mailbox(destination)) return fail(caller, MV_E_TAG);
  ElementStore& box = store_of(*find_element(destination));
  if (queue_size(box.messages) >= box.mailbox_limit) return fail(caller, MV_E_MAILBOX_FULL);

  StoredMessage& message = queue_push(box.messages);  // a slot that keeps its old block
  // The caller's pointer is dropped from the stored envelope because the bytes are copied below;
  // the caller may reuse its block once the call returns.
  message.envelope = *record;
  message.envelope.data = nullptr;
  const auto* bytes = static_cast<const unsigned char*>(record->data);
  message.data.assign(bytes, bytes + record->length);
  mark_changed_for_all(destination);
  if (g_kernel.observer != nullptr) {
    g_kernel.observer({MvkEventKind::PUT, caller->name.c_str(), destination, &message.envelope, false, 0},
                      g_kernel.observer_context);
  }
  return 0;
}
