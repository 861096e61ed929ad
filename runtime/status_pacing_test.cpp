#include "runtime/status_pacing.h"

#include <string>
#include <vector>

#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

TEST(StatusPacing, SameStatusOnceThenOncePerIntervalWithItsCount) {
  StatusPace pace{};
  const struct {
    uint64_t identity;
    int64_t now;
    PaceVerdict expected;
  } steps[] = {
      {7, 1000, {true, 0, 0, 0}},  // the first: at once
      {7, 1001, {false, 0, 0, 0}},
      {7, 1500, {false, 0, 0, 0}},
      {7, 1999, {false, 0, 0, 0}},
      {7, 2000, {true, 4, 0, 0}},  // an interval on: with the repeats, this one included
      {7, 2999, {false, 0, 0, 0}},
      {7, 4500, {true, 2, 0, 0}},
      {7, 4600, {false, 0, 0, 0}},
      {9, 4700, {true, 0, 1, 0}},  // another status: at once, the one repeat of 7 flushed first
      {7, 4701, {true, 0, 0, 0}},  // and 7 is new again
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    const PaceVerdict v = pace_status(&pace, s.identity, s.now);
    EXPECT_EQ(v.post, s.expected.post);
    EXPECT_EQ(v.repeats, s.expected.repeats);
    EXPECT_EQ(v.flushed, s.expected.flushed);
  }
}

TEST(StatusPacing, StatusesThatChangeEveryTimeArePostedAFewTimesAnInterval) {
  // A peer whose every message gives another status: STATUS_NEW_PER_INTERVAL posts, then the
  // rest counted until the interval is over; the next post carries the count to log first.
  StatusPace pace{};
  uint32_t posted = 0;
  for (uint64_t i = 0; i < 100; ++i) {
    const PaceVerdict v = pace_status(&pace, 1000 + i % 2, 5000 + static_cast<int64_t>(i));
    if (v.post) ++posted;
    EXPECT_EQ(v.suppressed, 0u);
  }
  EXPECT_EQ(posted, STATUS_NEW_PER_INTERVAL);
  const PaceVerdict next = pace_status(&pace, 7, 6000);  // an interval on
  EXPECT_TRUE(next.post);
  EXPECT_EQ(next.suppressed, 100u - STATUS_NEW_PER_INTERVAL);
  // Its repeats are paced as before, and nothing is counted twice.
  EXPECT_FALSE(pace_status(&pace, 7, 6001).post);
  const PaceVerdict again = pace_status(&pace, 7, 7000);
  EXPECT_TRUE(again.post);
  EXPECT_EQ(again.repeats, 2u);
  EXPECT_EQ(again.suppressed, 0u);
}

TEST(StatusPacing, IdentityTellsKeyNumberAndArgumentsApart) {
  const uint64_t base = status_identity("IMX_ERROR", 1, "READ", "PLC1", 7);
  EXPECT_EQ(base, status_identity("IMX_ERROR", 1, "READ", "PLC1", 7));
  EXPECT_NE(base, status_identity("IMX_ERROR", 1, "READ", "PLC1", 8));
  EXPECT_NE(base, status_identity("IMX_ERROR", 1, "READ", "PLC2", 7));
  EXPECT_NE(base, status_identity("IMX_ERROR", 2, "READ", "PLC1", 7));
  EXPECT_NE(base, status_identity("IMX_MSG", 1, "READ", "PLC1", 7));
  EXPECT_NE(status_identity("K", 2, "AB", "C"), status_identity("K", 2, "A", "BC"));
}

int64_t g_now = 0;
int64_t test_clock() { return g_now; }

class PacedPostTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    setup_catalogue(g_task);  // the demo catalogue: STATUS_REPEATS, STATUS_REPEATED
    g_task.console_level = 1;
    previous_ = set_clock_handler(test_clock);
  }
  void TearDown() override {
    set_clock_handler(previous_);
    TaskHarness::TearDown();
  }
  ClockHandler previous_ = nullptr;
};

TEST_F(PacedPostTest, AFloodOfOneStatusPostsOncePerSecondWithTheCount) {
  StatusPace pace{};
  g_now = 10000;
  const std::size_t before = console_texts().size();
  // 1000 identical statuses over 2.5 s: posted at 0, 1 s and 2 s.
  for (int i = 0; i < 1000; ++i) {
    g_now = 10000 + i * 5 / 2;
    post_status_paced(&pace, "IMX_MSG", 2, "PLC1", 9);
  }
  const std::vector<std::string> all = console_texts();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Station PLC1: unexpected message type 9");
  EXPECT_EQ(lines[1], "Station PLC1: unexpected message type 9 (400 times since the last report)");
  EXPECT_EQ(lines[2], "Station PLC1: unexpected message type 9 (400 times since the last report)");
  // Another status: the repeats counted since the last post go to the log first.
  post_status_paced(&pace, "IMX_MSG", 2, "PLC1", 10);
  const std::vector<std::string> after = console_texts();
  ASSERT_EQ(after.size(), all.size() + 2);
  EXPECT_EQ(after[after.size() - 2], "The status before came 199 more times");
  EXPECT_EQ(after.back(), "Station PLC1: unexpected message type 10");
}

}  // namespace
}  // namespace sb
