#include "task/task_reset.h"

#include "config/station_table.h"
#include "convert/date_time_text.h"
#include "convert/time_layout.h"
#include "dispatch/watch_table.h"
#include "exchange/mailbox.h"
#include "loading/test_application_fixture.h"
#include "runtime/cycle_failures.h"
#include "runtime/pause.h"
#include "runtime/task_stop.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

int no_callback(uint32_t, TaskValue) { return 0; }
void no_pause(int) {}

// After one whole run and some state of every module, the one reset leaves the process as it
// started, and the task runs again in it.
class TaskResetTest : public TaskHarness {
 protected:
  // Each run loads the smallest configuration the task runs with.
  void write_configuration() {
    app_.close();
    app_.open();
    app_.write(testing::minimal_configuration(app_));
  }
  void TearDown() override {
    app_.close();
    TaskHarness::TearDown();
  }
  testing::TestApplication app_;
};

TEST_F(TaskResetTest, ResetPutsEveryModuleBackToTheProcessStart) {
  set_pause_handler(no_pause);
  write_configuration();
  mvk_request_stop(TASK_NAME);
  ASSERT_EQ(run_task(), EXIT_STOPPED);
  TagRef tag;
  ASSERT_EQ(mvk_define_tag("WATCHED", TAG_ANALOG, 1, &tag), 0);
  ASSERT_EQ(watch_tags(&tag, nullptr, 1, no_callback), 0);
  ASSERT_NE(g_records.message_buffer, nullptr);  // the run's loading left its records
  ASSERT_GT(g_records.stations.count, 0u);
  g_exchange.held_count = 4;
  note_cycle_result(13, 0);
  ASSERT_NE(catalogue_state().root, nullptr);
  ASSERT_STRNE(lookup_text("TIM0"), "TIM0");
  mem_fail_at(1000);

  reset_task_state();

  EXPECT_EQ(g_task.task_id, -1);
  EXPECT_EQ(g_task.status_kind, -1);
  EXPECT_EQ(g_task.log_file, nullptr);
  EXPECT_EQ(g_task.console_level, 0);
  EXPECT_EQ(g_task.kernel.task_name[0], '\0');
  EXPECT_EQ(catalogue_state().root, nullptr);
  EXPECT_STREQ(catalogue_state().language, "EN");
  EXPECT_EQ(g_watch.count, 0);
  EXPECT_EQ(g_records.message_buffer, nullptr);
  EXPECT_EQ(g_records.stations.count, 0u);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_FALSE(g_cycle_failures.any_posted);
  EXPECT_EQ(mem_requests(), 0u);

  // The same process runs the task again, start to stop, as a fresh one would.
  mvk_reset();
  ASSERT_EQ(mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status_tag), 0);
  ASSERT_EQ(mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message_tag, 160), 0);
  set_arguments("-d1");
  write_configuration();
  mvk_request_stop(TASK_NAME);
  EXPECT_EQ(run_task(), EXIT_STOPPED);
  EXPECT_EQ(message(), "Task stopped");
  set_pause_handler(nullptr);
}

}  // namespace
}  // namespace sb
