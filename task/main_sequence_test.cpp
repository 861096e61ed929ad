// Whole-task runs, start-up to stop, against the kernel stand-in.
#include "task/main_sequence.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dispatch/watch_table.h"
#include "task/pause.h"
#include "task/status.h"
#include "task/task_stop.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;
using Clock = std::chrono::steady_clock;

void no_pause(int) {}

class WholeTaskTest : public TaskHarness {
 protected:
  void TearDown() override {
    set_pause_handler(nullptr);
    TaskHarness::TearDown();
  }
  // Walks over many runs keep the start-up's and fatal stop's pauses out of the test's time.
  void skip_pauses() { set_pause_handler(no_pause); }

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
  EXPECT_EQ(message(), "Task stopped");
  EXPECT_EQ(console_texts(), (std::vector<std::string>{
                                 "START of TAGRELAY: Signalbridge Version 1.0",
                                 "\r MVDOMAIN\t<>", "Task starting", "Task running",
                                 "Task stopped"}));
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
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("Change cycle") == 0; }),
            0);
  EXPECT_EQ(texts.back(), "Task stopped");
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
  EXPECT_EQ(texts[texts.size() - 3], "Task running");
  EXPECT_EQ(texts[texts.size() - 2], "Change cycle failed, code 5");  // posted with status 2
  EXPECT_EQ(texts.back(), "Task stopped");
}

TEST_F(WholeTaskTest, WakeWithStopCodeEndsTheTask) {
  // Wake code 1 from an interrupted wait makes the stop test end the task.
  std::thread waker([this] {
    if (wait_until_running()) mvk_wake(TASK_NAME, 1);
  });
  EXPECT_EQ(run_task(), EXIT_STOPPED);
  waker.join();
  EXPECT_EQ(message(), "Task stopped");
}

TEST_F(WholeTaskTest, FatalStopKeepsTheErrorTextAndResetsStatusAfterOneSecond) {
  register_as_task();
  post_status("NOCT", STATUS_STOPPED);  // no catalogue loaded here: the key stands for itself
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

TEST_F(WholeTaskTest, FaultyTimeLayoutStopsTheStartWithTimerConv) {
  // An installation whose TIM4 layout names a field that does not exist.
  const std::string dir = ::testing::TempDir() + "sb_badlayout";
  std::filesystem::create_directories(dir + "/msg/en");
  std::filesystem::create_directories(dir + "/install");
  std::ofstream(dir + "/install/mvlang.lst") << "EN\n";
  std::filesystem::copy_file(SB_SOURCE_DIR "/examples/demo/msg/en/master.txt",
                             dir + "/msg/en/master.txt",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(SB_SOURCE_DIR "/examples/demo/msg/en/tagrelay.txt",
                             dir + "/msg/en/tagrelay.txt",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir + "/msg/en/tagrelay.txt", std::ios::app) << "TIM4 | BCD,YR,MO,WEEK\n";
  sb::testing::set_env("MVPATH", dir.c_str());

  EXPECT_EQ(run_task(), EXIT_FATAL);
  EXPECT_EQ(status(), STATUS_STOPPED);
  EXPECT_EQ(message(), lookup_text("TIMER_CONV"));
  EXPECT_NE(message(), "TIMER_CONV") << "the catalogue's text, not the key";
  const std::vector<std::string> texts = console_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Task running"), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(WholeTaskTest, StartupSurvivesAKernelFailureAtEveryStep) {
  // Fail the n-th kernel call of a run, for every n until a run sees no failure: each run must
  // end with a clean exit code, never a crash or a hang.
  skip_pauses();
  for (unsigned long nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    TaskHarness::TearDown();
    TaskHarness::SetUp();
    mvk_request_stop(TASK_NAME);
    mvk_fail_nth_call(nth);
    const int code = run_task();
    const bool registered_ok = console().find("START of") != std::string::npos;
    EXPECT_EQ(code, registered_ok ? EXIT_STOPPED : EXIT_FATAL);
    if (mvk_calls() < nth) break;  // the fault was never reached: every step was covered
  }
}

TEST_F(WholeTaskTest, StartupSurvivesRunningOutOfMemoryAtEveryRequest) {
  skip_pauses();
  // The n-th memory request fails, for every n until a run needs fewer. A lost catalogue entry
  // or status buffer is quiet; a lost date and time layout text stops the start with
  // "TIMER_CONV". Every run ends cleanly.
  for (unsigned long nth = 1; nth < 5000; ++nth) {
    SCOPED_TRACE(nth);
    TaskHarness::TearDown();
    TaskHarness::SetUp();
    mvk_request_stop(TASK_NAME);
    mem_fail_at(nth);
    const int code = run_task();
    const unsigned long used = mem_requests();
    mem_fail_at(0);
    if (code == EXIT_FATAL) {
      EXPECT_EQ(message(), lookup_text("TIMER_CONV"));
    } else {
      EXPECT_EQ(code, EXIT_STOPPED);
    }
    if (used < nth) break;
  }
}

}  // namespace
}  // namespace sb
