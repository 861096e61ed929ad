// Whole-task runs, start-up to stop, against the kernel stand-in.
#include "task/main_sequence.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "dispatch/watch_table.h"
#include "task/status.h"
#include "task/task_stop.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;
using Clock = std::chrono::steady_clock;

class WholeTaskTest : public TaskHarness {
 protected:
  // Waits (bounded) until the task has posted "RUN".
  bool wait_until_running() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      if (status() == 1.0) return true;  // "RUN" posted
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(WholeTaskTest, RequestedStopEndsWithStopAndExitCodeZero) {
  std::thread stopper([this] {
    if (wait_until_running()) mvk_request_stop(TASK_NAME);
  });
  const int code = run_task();
  stopper.join();
  EXPECT_EQ(code, EXIT_STOPPED);
  EXPECT_EQ(status(), STATUS_STOPPED);
  EXPECT_EQ(message(), "STOP");
  EXPECT_EQ(console_texts(), (std::vector<std::string>{
                                 "START of TAGRELAY: Signalbridge Version 1.0",
                                 "\r MVDOMAIN\t<>", "START", "RUN", "STOP"}));
  EXPECT_LT(mvk_task_id(TASK_NAME), 0) << "the task left the kernel";
}

TEST_F(WholeTaskTest, RefusedRegistrationEndsWithOneAndWritesNothing) {
  mvk_refuse_task(TASK_NAME);
  EXPECT_EQ(run_task(), EXIT_FATAL);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(console(), "");
}

TEST_F(WholeTaskTest, StopBeforeTheFirstWaitIsNoError) {
  // The wait fails with "task to stop" (27): no "MV_CHG_WAIT" status, exit code 0.
  mvk_request_stop(TASK_NAME);
  EXPECT_EQ(run_task(), EXIT_STOPPED);
  const std::vector<std::string> texts = console_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "MV_CHG_WAIT"), 0);
  EXPECT_EQ(texts.back(), "STOP");
}

std::atomic<int> g_calls{0};
int failing_callback(uint32_t, TaskValue) {
  if (++g_calls == 1) mvk_request_stop(TASK_NAME);
  return 5;
}

TEST_F(WholeTaskTest, FailedCycleIsReportedAndTheTaskKeepsRunning) {
  g_calls = 0;
  TagRef trigger;
  ASSERT_EQ(mvk_define_tag("TRIGGER", TAG_DIGITAL, 1, &trigger), 0);
  ASSERT_EQ(watch_tags(&trigger, nullptr, 1, failing_callback), 0);
  std::thread operator_([&] {
    if (wait_until_running()) mvk_write_number(trigger, 1);
  });
  const int code = run_task();
  operator_.join();
  EXPECT_EQ(code, EXIT_STOPPED);
  EXPECT_EQ(g_calls, 1);
  const std::vector<std::string> texts = console_texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "RUN");
  EXPECT_EQ(texts[texts.size() - 2], "MV_CHG_WAIT");  // with status 2; the key has no text yet
  EXPECT_EQ(texts.back(), "STOP");
}

TEST_F(WholeTaskTest, WakeWithStopCodeEndsTheTask) {
  // Wake code 1 from an interrupted wait makes the stop test end the task.
  std::thread waker([this] {
    if (wait_until_running()) mvk_wake(TASK_NAME, 1);
  });
  EXPECT_EQ(run_task(), EXIT_STOPPED);
  waker.join();
  EXPECT_EQ(message(), "STOP");
}

TEST_F(WholeTaskTest, FatalStopKeepsTheErrorTextAndResetsStatusAfterOneSecond) {
  register_as_task();
  post_status("NOCT", STATUS_STOPPED);
  mvk_write_number(status_tag, 7);  // an operator's write, to see the reset happen
  const auto start = Clock::now();
  int code = -1;
  try {
    stop_task(EXIT_FATAL);
  } catch (const testing::TaskExit& exit) {
    code = exit.code;
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_EQ(code, EXIT_FATAL);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(message(), "NOCT");
  EXPECT_LT(mvk_task_id(TASK_NAME), 0);
}

TEST_F(WholeTaskTest, StartupSurvivesAKernelFailureAtEveryStep) {
  // Fail the n-th kernel call of a run, for every n until a run sees no failure: each run must
  // end with a clean exit code, never a crash or a hang.
  for (unsigned long nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    TearDown();
    SetUp();
    mvk_request_stop(TASK_NAME);
    mvk_fail_nth_call(nth);
    const int code = run_task();
    const bool registered_ok = console().find("START of") != std::string::npos;
    EXPECT_EQ(code, registered_ok ? EXIT_STOPPED : EXIT_FATAL);
    if (mvk_calls() < nth) break;  // the fault was never reached: every step was covered
  }
}

}  // namespace
}  // namespace sb
