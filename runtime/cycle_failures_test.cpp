#include "runtime/cycle_failures.h"

#include <string>
#include <vector>

#include "runtime/pause.h"
#include "runtime/status.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

std::vector<int> g_pauses;
void record_pause(int milliseconds) { g_pauses.push_back(milliseconds); }

class CycleFailuresTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    setup_catalogue(g_task);  // the demo catalogue: MV_CHG_WAIT and MV_CHG_WAIT_REPEAT
    g_task.console_level = 1;
    g_pauses.clear();
    set_pause_handler(record_pause);
  }
  void TearDown() override {
    set_pause_handler(nullptr);
    TaskHarness::TearDown();
  }
  // The status lines posted since the last call.
  std::vector<std::string> posted() {
    const std::vector<std::string> all = console_texts();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  std::size_t seen_ = 0;
};

TEST_F(CycleFailuresTest, SameFailureIsPostedOnceThenOncePerSecondWithItsCount) {
  using Lines = std::vector<std::string>;
  const struct {
    int result;
    int64_t now_ms;
    Lines posted;
  } steps[] = {
      {13, 1000, {"Change cycle failed, code 13"}},
      {13, 1001, {}},
      {13, 1500, {}},
      {0, 1600, {}},  // a success between does not make the next 13 new
      {13, 1999, {}},
      {13, 2000, {"Change cycle failed, code 13 (4 failures since the last report)"}},
      {13, 2999, {}},
      {13, 4500, {"Change cycle failed, code 13 (2 failures since the last report)"}},
      {13, 4600, {}},
      // Another result: the repeats not yet reported first, then the new one at once.
      {5, 4700, {"Change cycle failed, code 13 (1 failures since the last report)",
                 "Change cycle failed, code 5"}},
      {13, 4701, {"Change cycle failed, code 13"}},  // back to 13: new again, nothing pending
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.result) + " at " + std::to_string(s.now_ms));
    note_cycle_result(s.result, s.now_ms);
    EXPECT_EQ(posted(), s.posted);
    if (!s.posted.empty()) {
      EXPECT_EQ(status(), STATUS_FAILED);
    }
  }
}

TEST_F(CycleFailuresTest, CatalogueWithoutTheRepeatKeyPostsTheFailureAlone) {
  reset_catalogue();  // no texts: every key stands for itself
  note_cycle_result(13, 0);
  note_cycle_result(13, 10);
  note_cycle_result(13, 1000);
  note_cycle_result(5, 1001);
  EXPECT_EQ(posted(), (std::vector<std::string>{"MV_CHG_WAIT", "MV_CHG_WAIT", "MV_CHG_WAIT"}));
  EXPECT_EQ(message(), "MV_CHG_WAIT");
}

TEST_F(CycleFailuresTest, RunOfFailuresIsPausedPastTheTenth) {
  for (int i = 0; i < CYCLE_FAILURES_BEFORE_PAUSE; ++i) note_cycle_result(13, i);
  EXPECT_TRUE(g_pauses.empty()) << "a short burst goes at full speed";
  note_cycle_result(7, 20);  // any failure counts towards the run
  note_cycle_result(13, 21);
  EXPECT_EQ(g_pauses, (std::vector<int>{CYCLE_FAILURE_PAUSE_MS, CYCLE_FAILURE_PAUSE_MS}));
  note_cycle_result(0, 22);  // a success ends the run
  g_pauses.clear();
  for (int i = 0; i < CYCLE_FAILURES_BEFORE_PAUSE; ++i) note_cycle_result(13, 30 + i);
  EXPECT_TRUE(g_pauses.empty());
  reset_cycle_failures();
  EXPECT_EQ(g_cycle_failures.in_a_row, 0u);
  EXPECT_FALSE(g_cycle_failures.any_posted);
}

}  // namespace
}  // namespace sb
