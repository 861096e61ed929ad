#include "runtime/status.h"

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

namespace sb {
namespace {

using testing::TaskHarness;

// The task registered with a status tag of the given kind.
class StatusKindTest : public TaskHarness {
 protected:
  void register_with_status_kind(int kind) {
    ASSERT_EQ(mvk_define_tag("KIND_STATUS", kind, 1, &kind_status, 160), 0);
    mvk_set_task_info(TASK_NAME, {kind_status, message_tag, "app", "bin", "-d1"});
    register_as_task();
  }
  TagRef kind_status{};
};

TEST_F(StatusKindTest, NumberIsWrittenInTheSlotOfTheStatusTagsKind) {
  const struct {
    int kind;
    double after_starting;  // status 3 read back
  } cases[] = {
      {TAG_ANALOG, 3}, {TAG_LONG, 3}, {TAG_REAL, 3}, {TAG_DIGITAL, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TaskHarness::TearDown();
    TaskHarness::SetUp();
    register_with_status_kind(c.kind);
    EXPECT_EQ(g_task.status_kind, c.kind);
    post_status("START", STATUS_STARTING);
    double value = -1;
    ASSERT_EQ(mvk_read_number(kind_status, &value), 0);
    EXPECT_EQ(value, c.after_starting);
    post_status("STOP", STATUS_STOPPED);
    ASSERT_EQ(mvk_read_number(kind_status, &value), 0);
    EXPECT_EQ(value, 0);
  }
}

TEST_F(StatusKindTest, MessageKindStatusTagGetsNoNumber) {
  register_with_status_kind(TAG_MESSAGE);
  mvk_write_text(kind_status, "operator's note");
  post_status("START", STATUS_STARTING);
  write_status_number(STATUS_STOPPED);
  std::string text;
  ASSERT_EQ(mvk_read_text(kind_status, &text), 0);
  EXPECT_EQ(text, "operator's note");
  EXPECT_EQ(message(), "START");
}

TEST_F(StatusKindTest, KindUnknownAtStartUpIsAskedAgainAtTheNextWrite) {
  ASSERT_EQ(mvk_define_tag("KIND_STATUS", TAG_REAL, 1, &kind_status), 0);
  mvk_set_task_info(TASK_NAME, {kind_status, message_tag, "app", "bin", "-d1"});
  mvk_fail_next("MV_TAG_TYPE", 1);
  register_as_task();
  EXPECT_EQ(g_task.status_kind, -1);
  post_status("RUN", STATUS_RUNNING);
  EXPECT_EQ(g_task.status_kind, TAG_REAL);
  double value = -1;
  ASSERT_EQ(mvk_read_number(kind_status, &value), 0);
  EXPECT_EQ(value, 1);
}

// Catalogue texts are outside input: a text that does not fit its call's arguments is shown as
// the key with the arguments, and no key can take over the text a post hands to the log.
TEST_F(StatusTest, CatalogueTextsThatAreNoFitFormatsNeverRunAsFormats) {
  load_catalogue_lines(
      "RUN | running %s %s %s %s %s %s %s %s\n"
      "IMX_SEND | Station %s: sent %n\n"
      "MV_CHG_WAIT | Change cycle failed, code %s\n"
      "%s | %s %s %s\n"
      "NOCT | Configuration table missing\n");
  post_status("RUN", STATUS_RUNNING);
  EXPECT_EQ(message(), "RUN");
  post_status("IMX_SEND", STATUS_FAILED, "ST1", -3);
  EXPECT_EQ(message(), "IMX_SEND ST1 -3");
  post_status("MV_CHG_WAIT", STATUS_FAILED, 5);
  EXPECT_EQ(message(), "MV_CHG_WAIT 5");
  EXPECT_EQ(status(), STATUS_FAILED);
  post_status("NOCT", STATUS_STOPPED);
  EXPECT_EQ(message(), "Configuration table missing");
  EXPECT_EQ(console_texts(), (std::vector<std::string>{"RUN", "IMX_SEND ST1 -3", "MV_CHG_WAIT 5",
                                                       "Configuration table missing"}));
}

}  // namespace
}  // namespace sb
