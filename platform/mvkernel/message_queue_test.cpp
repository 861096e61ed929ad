#include "platform/mvkernel/message_queue.h"

#include <gtest/gtest.h>

#include <deque>

namespace sb {
namespace {

StoredMessage& push(MessageQueue& queue, uint16_t tag) {
  StoredMessage& slot = queue_push(queue);
  slot.envelope = MailboxEnvelope{};
  slot.envelope.type_word = tag;
  slot.data.assign(64, static_cast<unsigned char>(tag));
  return slot;
}

// Against a plain deque: pushes past each capacity, takes of the oldest, the newest and the
// middle, with the ring wrapped around.
TEST(MessageQueue, KeepsOrderThroughGrowthWrapAndTakesAnywhere) {
  MessageQueue queue;
  std::deque<uint16_t> model;
  uint16_t next = 1;
  const struct {
    int pushes;
    int take;  // -1: none; else the position to take, cut at the last
  } steps[] = {{3, 0}, {5, 0}, {2, 3}, {9, 0}, {0, 100}, {1, 1}, {0, 0}, {12, 5}};
  for (const auto& step : steps) {
    for (int i = 0; i < step.pushes; ++i) {
      push(queue, next);
      model.push_back(next++);
    }
    if (step.take >= 0 && !model.empty()) {
      const std::size_t at = std::min<std::size_t>(step.take, model.size() - 1);
      queue_erase(queue, at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_EQ(queue_size(queue), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(queue_at(queue, i).envelope.type_word, model[i]) << "position " << i;
      EXPECT_EQ(queue_at(queue, i).data.size(), 64u);
      EXPECT_EQ(queue_at(queue, i).data[63], static_cast<unsigned char>(model[i]));
    }
  }
}

// A steady exchange (one in, the oldest out) allocates no new data blocks: with four slots in
// the ring, every fourth message lands in the same slot and block.
TEST(MessageQueue, ASteadyExchangeReusesTheDataBlocks) {
  MessageQueue queue;
  for (uint16_t i = 0; i < 3; ++i) push(queue, i);
  std::vector<const unsigned char*> blocks;
  for (int round = 0; round < 12; ++round) {
    blocks.push_back(push(queue, static_cast<uint16_t>(100 + round)).data.data());
    queue_erase(queue, 0);
  }
  for (std::size_t i = 0; i + 4 < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i], blocks[i + 4]) << "round " << i + 4 << " allocated a block";
  }
  EXPECT_EQ(queue.slots.size(), 4u) << "the ring did not grow";
  EXPECT_EQ(queue_at(queue, 0).envelope.type_word, 109);
}

}  // namespace
}  // namespace sb
