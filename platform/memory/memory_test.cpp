/*
 * Exercises the allocation functions together with their failure plan: zero filling, one failed
 * request, lasting failure, and counting limited to one thread. The expected request numbers
 * follow from the exact order of calls in each test, so an added allocation shifts them.
 */
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <thread>

namespace sb {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  // The counters belong to the process, so a plan left over from one test would fail requests in
  // the next.
  void SetUp() override { mem_reset_counters(); }
  void TearDown() override { mem_reset_counters(); }
};

TEST_F(MemoryTest, BlocksAreZeroFilled) {
  auto* block = static_cast<unsigned char*>(mem_obtain(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  mem_release(block);
  void* empty = mem_obtain(0);
  EXPECT_NE(empty, nullptr);
  mem_release(empty);
  mem_release(nullptr);
}

TEST_F(MemoryTest, FailAtFailsOnlyThatRequest) {
  mem_fail_at(2);
  void* first = mem_obtain(8);
  void* second = mem_obtain(8);
  void* third = mem_obtain(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(mem_requests(), 3u);
  mem_release(first);
  mem_release(third);
}

TEST_F(MemoryTest, FailFromFailsEveryLaterRequestAndResizeKeepsTheBlock) {
  auto* block = static_cast<unsigned char*>(mem_obtain(4));
  block[3] = 7;
  // The block took number 1, so the plan starts at number 2, the resize below.
  mem_fail_from(1);
  EXPECT_EQ(mem_resize(block, 4, 4096), nullptr);
  EXPECT_EQ(block[3], 7) << "a failed resize leaves the block as it was";
  EXPECT_EQ(mem_obtain(1), nullptr);
  mem_fail_at(0);
  void* grown = mem_resize(block, 4, 4096);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[3], 7);
  mem_release(grown);
}

// A peer thread allocating beside the task neither takes the task's failure nor shifts it.
TEST_F(MemoryTest, CountingLimitedToOneThreadLeavesOtherThreadsOutside) {
  mem_count_only_this_thread();
  // Own requests are numbers 1 and 2; if the peer's 100 requests counted, number 2 would fall on
  // the peer instead.
  mem_fail_at(2);
  void* own_first = mem_obtain(8);
  bool peer_failed = false;
  std::thread peer([&peer_failed] {
    for (int i = 0; i < 100; ++i) {
      void* block = mem_obtain(16);
      if (block == nullptr) peer_failed = true;
      mem_release(block);
    }
  });
  peer.join();
  void* own_second = mem_obtain(8);
  EXPECT_NE(own_first, nullptr);
  EXPECT_EQ(own_second, nullptr) << "the second request of this thread fails";
  EXPECT_FALSE(peer_failed);
  EXPECT_EQ(mem_requests(), 2u) << "the peer's requests are not counted";
  mem_release(own_first);

  mem_count_every_thread();
  mem_fail_at(1);
  // Starts as a non-null address, so the null checked below must come from the failed request.
  void* peer_block = &peer_failed;
  std::thread counted([&peer_block] { peer_block = mem_obtain(8); });
  counted.join();
  EXPECT_EQ(peer_block, nullptr) << "every thread counts again";
  EXPECT_EQ(mem_requests(), 3u);
}

TEST_F(MemoryTest, ResetCountsEveryThreadAgain) {
  mem_count_only_this_thread();
  // The reset must also lift the limit to this thread; otherwise the other thread's request would
  // leave the count at 0.
  mem_reset_counters();
  std::thread other([] { mem_release(mem_obtain(8)); });
  other.join();
  EXPECT_EQ(mem_requests(), 1u);
}

}  // namespace
}  // namespace sb
