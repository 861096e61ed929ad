#include "dispatch/change_cycle.h"

#include <string>
#include <vector>

#include "dispatch/watch_table.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

// What the callbacks saw, in order: the user word names the entry.
std::vector<uint32_t> g_seen;
std::vector<std::string> g_texts;
int g_fail_user = -1;  // the user word whose callback fails with 5

int record(uint32_t user, TaskValue) {
  g_seen.push_back(user);
  return static_cast<int>(user) == g_fail_user ? 5 : 0;
}

int record_text(uint32_t user, TaskValue value) {
  const MessageValue text = message_slot_get(value.bytes);
  g_texts.emplace_back(text.text, text.length);
  g_seen.push_back(user);
  return 0;
}

class ChangeCycleTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    g_seen.clear();
    g_texts.clear();
    g_fail_user = -1;
  }

  // n analog tags watched with user words 0..n-1, change flags consumed.
  void watch_analogs(int n) {
    for (int i = 0; i < n; ++i) {
      TagRef tag;
      std::string name = "T";
      name += std::to_string(i);
      ASSERT_EQ(mvk_define_tag(name.c_str(), TAG_ANALOG, 1, &tag), 0);
      tags.push_back(tag);
      const uint32_t user = static_cast<uint32_t>(i);
      ASSERT_EQ(watch_tags(&tag, &user, 1, record), 0);
    }
  }
  void change(int i) { mvk_write_number(tags[static_cast<std::size_t>(i)], 1 + g_seen.size() + i * 100.0, true); }

  std::vector<TagRef> tags;
};

TEST_F(ChangeCycleTest, ServesEveryChangedEntryOnceInCircularOrder) {
  struct Case {
    int position;            // where the cycle starts its wait
    std::vector<int> changed;
    std::vector<uint32_t> served;
  };
  const Case cases[] = {
      {2, {0, 2, 4}, {2, 4, 0}},
      {4, {4, 1, 3}, {4, 1, 3}},  // last entry: no forward scan, wrap-around over the rest
      {0, {3, 0}, {0, 3}},
      {3, {1}, {1}},              // the wait finds 1 by its own circular search
  };
  watch_analogs(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    g_seen.clear();
    g_watch.position = c.position;
    for (int i : c.changed) change(i);
    EXPECT_EQ(wait_changes(), 0);
    EXPECT_EQ(g_seen, c.served);
  }
}

TEST_F(ChangeCycleTest, OneEntryTableRunsItsChainWithoutAnyScan) {
  watch_analogs(1);
  change(0);
  mvk_fail_next("MV_CHREAD", 1, 77);  // a scan would return 77
  EXPECT_EQ(wait_changes(), 0);
  EXPECT_EQ(g_seen, std::vector<uint32_t>{0});
}

TEST_F(ChangeCycleTest, FailingCallbackEndsTheCycleAtItsEntry) {
  watch_analogs(5);
  g_fail_user = 3;
  g_watch.position = 1;
  for (int i : {1, 3, 4}) change(i);
  EXPECT_EQ(wait_changes(), 5);
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(g_watch.position, 3);
  g_fail_user = -1;
  EXPECT_EQ(wait_changes(), 0);  // the next cycle serves what is still pending
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(ChangeCycleTest, KernelFailureDuringAScanIsReturned) {
  watch_analogs(3);
  change(0);
  change(2);
  g_watch.position = 0;
  mvk_fail_next("MV_CHREAD", 1, 42);
  EXPECT_EQ(wait_changes(), 42);
  EXPECT_EQ(g_seen, std::vector<uint32_t>{0});
}

TEST_F(ChangeCycleTest, InterruptedWaitsByWakeCode) {
  watch_analogs(3);
  struct Case {
    int wake_code;
    int32_t outcome;
    std::vector<uint32_t> served;
  };
  const Case cases[] = {
      {MV_WAKE_TIMEOUT, MV_WAKE_TIMEOUT, {}},
      {0, 0, {}},
      {1, 1, {}},      // the stop test then ends the task
      {7, 7, {2}},     // any other code: as if the entry at the position had changed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wake_code);
    g_seen.clear();
    g_watch.position = 2;
    mvk_wake(TASK_NAME, c.wake_code);
    EXPECT_EQ(wait_changes(), 0);
    EXPECT_EQ(g_task.wait_outcome, c.outcome);
    EXPECT_EQ(g_seen, c.served);
    if (c.served.empty()) {
      EXPECT_EQ(g_watch.position, 0);
    }
  }
}

TEST_F(ChangeCycleTest, StopDuringTheWaitSetsTheOutcome) {
  watch_analogs(2);
  mvk_request_stop(TASK_NAME);
  EXPECT_EQ(wait_changes(), 0);
  EXPECT_EQ(g_task.wait_outcome, 1);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(ChangeCycleTest, OtherWaitFailuresAreReturnedAndLeaveThePosition) {
  // Only a stop and the wake codes that mean "nothing to do" move the position back to 0; any
  // other failure (11 from the wait included) leaves it for the next wait.
  watch_analogs(3);
  for (int code : {13, int{MV_E_NO_CHANGE}}) {
    SCOPED_TRACE(code);
    g_seen.clear();
    g_watch.position = 2;
    mvk_fail_next("MV_CHG_WAIT", 1, code);
    EXPECT_EQ(wait_changes(), code);
    EXPECT_EQ(g_task.wait_outcome, code);
    EXPECT_EQ(g_watch.position, 2);
    change(1);
    change(2);
    EXPECT_EQ(wait_changes(), 0);
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{2, 1})) << "the next wait starts at 2";
  }
}

TEST_F(ChangeCycleTest, MessageTagValueArrivesInTheCyclesTextArea) {
  TagRef text_tag;
  ASSERT_EQ(mvk_define_tag("TEXT", TAG_MESSAGE, 1, &text_tag, 120), 0);
  ASSERT_EQ(watch_tags(&text_tag, nullptr, 1, record_text), 0);
  mvk_write_text(text_tag, std::string(100, 'm'));
  EXPECT_EQ(wait_changes(), 0);
  ASSERT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(g_texts[0], std::string(WATCH_TEXT_CAPACITY, 'm'));
}

TEST_F(ChangeCycleTest, DispatchTagRunsTheWholeChainAndKeepsTheLastFailure) {
  watch_analogs(2);
  const uint32_t user = 1;
  ASSERT_EQ(watch_tags(&tags[0], &user, 1, record), 0);  // chain of tags[0]: user 1, then 0
  g_fail_user = 1;
  EXPECT_EQ(dispatch_tag(tags[0]), 5);
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{1, 0}));

  mvk_fail_next("MV_READ", 1, 21);
  EXPECT_EQ(dispatch_tag(tags[1]), 21);
}

TEST_F(ChangeCycleTest, DispatchOfAnUnwatchedTagReadsNothing) {
  watch_analogs(1);
  mvk_fail_next("MV_READ", 1, 21);  // a read would give 21
  EXPECT_EQ(dispatch_tag({TAG_LONG, 0}), WATCH_NOT_WATCHED);
}

TEST_F(ChangeCycleTest, ReadChangeFlagsConsumesPendingChanges) {
  watch_analogs(4);
  change(1);
  change(3);
  uint16_t flags[4] = {9, 9, 9, 9};
  EXPECT_EQ(read_change_flags(g_task.task_id, tags.data(), 4, flags), 0);
  EXPECT_EQ(std::vector<uint16_t>(flags, flags + 4), (std::vector<uint16_t>{0, 1, 0, 1}));
  EXPECT_EQ(read_change_flags(g_task.task_id, tags.data(), 4, flags), 0);
  EXPECT_EQ(std::vector<uint16_t>(flags, flags + 4), (std::vector<uint16_t>{0, 0, 0, 0}));
  mvk_fail_next("MV_CHREAD", 1, 30);
  EXPECT_EQ(read_change_flags(g_task.task_id, tags.data(), 4, flags), -1);
}

}  // namespace
}  // namespace sb
