#include "platform/mvkernel/message_queue.h"

#include <utility>

namespace sb {

StoredMessage& queue_push(MessageQueue& queue) {
  if (queue.count == queue.slots.size()) {
    // Full: double the ring, the messages moved oldest first to its start.
    std::vector<StoredMessage> grown(queue.slots.empty() ? 4 : queue.slots.size() * 2);
    for (std::size_t i = 0; i < queue.count; ++i) grown[i] = std::move(queue_at(queue, i));
    queue.slots = std::move(grown);
    queue.head = 0;
  }
  StoredMessage& slot = queue_at(queue, queue.count);
  queue.count += 1;
  slot.data.clear();
  return slot;
}

void queue_erase(MessageQueue& queue, std::size_t position) {
  if (position == 0) {
    // The oldest: its slot, block and all, becomes the ring's last free slot.
    queue.head = (queue.head + 1) & (queue.slots.size() - 1);
    queue.count -= 1;
    return;
  }
  // From the middle: the taken message moves behind the newest, into the free part.
  for (std::size_t i = position; i + 1 < queue.count; ++i) {
    std::swap(queue_at(queue, i), queue_at(queue, i + 1));
  }
  queue.count -= 1;
}

}  // namespace sb
