#include "task/status.h"

#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

class StatusTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    g_task.console_level = 1;
  }
};

TEST_F(StatusTest, TextGoesToMessageTagNumberToStatusTagAndTextToTheLog) {
  post_status("PEER %s answered %d", STATUS_FAILED, "ST1", 469);
  EXPECT_EQ(message(), "PEER ST1 answered 469");
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(console_texts(), std::vector<std::string>{"PEER ST1 answered 469"});
}

TEST_F(StatusTest, MessageTagIsWrittenBeforeStatusTag) {
  // A peer that watches both sees the message change reported before the status change:
  // with one kernel call per tag, the writes' order shows in which flag a failure stops.
  mvk_fail_nth_call(2, 5);  // the second call of post_status is the status write
  post_status("FIRST", STATUS_RUNNING);
  EXPECT_EQ(message(), "FIRST");
  EXPECT_EQ(status(), 0);
}

TEST_F(StatusTest, TextIsCutAt159Characters) {
  const std::string long_text(300, 'y');
  post_status("%s", STATUS_RUNNING, long_text.c_str());
  EXPECT_EQ(message(), std::string(STATUS_TEXT_MAX, 'y'));
}

TEST_F(StatusTest, NothingPostedWhenNotRegisteredOrWithoutBuffer) {
  const int16_t id = g_task.task_id;
  g_task.task_id = -1;
  post_status("UNREGISTERED", STATUS_RUNNING);
  g_task.task_id = id;
  mem_fail_at(1);
  post_status("NO_BUFFER", STATUS_RUNNING);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(console_texts().empty());
}

}  // namespace
}  // namespace sb
