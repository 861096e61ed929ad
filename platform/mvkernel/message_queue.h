// The queue of one mailbox: a ring of message slots, oldest first. Taking the oldest and adding
// a newest cost constant time, and a slot keeps its data block when its message is taken, so
// that a steady exchange reuses the same blocks instead of allocating one per message. Taking
// a message from the middle (rare: a reader that picks by position) moves the ones behind it.
// Internal to platform/mvkernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// One queued mailbox message: the envelope as sent (its `data` cleared) and its data bytes.
struct StoredMessage {
  MailboxEnvelope envelope;
  std::vector<unsigned char> data;
};

struct MessageQueue {
  std::vector<StoredMessage> slots;  // a ring; its size is the capacity, a power of two or 0
  std::size_t head = 0;              // slot of the oldest message
  std::size_t count = 0;
};

inline std::size_t queue_size(const MessageQueue& queue) {
  return queue.count;
}
// Message `position` (0: the oldest); position < queue_size.
inline StoredMessage& queue_at(MessageQueue& queue, std::size_t position) {
  return queue.slots[(queue.head + position) & (queue.slots.size() - 1)];
}
inline const StoredMessage& queue_at(const MessageQueue& queue, std::size_t position) {
  return queue.slots[(queue.head + position) & (queue.slots.size() - 1)];
}
// A slot for a new newest message, its data block empty but with the capacity it had.
StoredMessage& queue_push(MessageQueue& queue);
// Takes message `position` out (position < queue_size).
void queue_erase(MessageQueue& queue, std::size_t position);

}  // namespace sb
