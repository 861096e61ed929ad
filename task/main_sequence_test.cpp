// Whole-task runs, start-up to stop, against the kernel stand-in.
#include "task/main_sequence.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/station_table.h"
#include "dispatch/watch_table.h"
#include "exchange/mailbox.h"
#include "loading/config_loading.h"
#include "loading/test_application_fixture.h"
#include "runtime/cycle_failures.h"
#include "runtime/pause.h"
#include "runtime/status.h"
#include "runtime/task_stop.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;
using Clock = std::chrono::steady_clock;

void no_pause(int) {}

class WholeTaskTest : public TaskHarness {
 protected:
  // Every run loads a configuration: the smallest one the task runs with.
  void SetUp() override {
    TaskHarness::SetUp();
    app_.open();
    app_.write(testing::minimal_configuration(app_));
  }
  void TearDown() override {
    set_pause_handler(nullptr);
    release_run();
    TaskHarness::TearDown();
  }
  // A fresh start for the next run of a walk (the pause handler stays).
  void restart() {
    release_run();
    TaskHarness::TearDown();
    SetUp();
  }
  void release_run() { app_.close(); }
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

  testing::TestApplication app_;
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
                                 "\r MVDOMAIN\t<plant>", "Task starting",
                                 "Configuration loaded", "Task running", "Task stopped"}));
  EXPECT_LT(mvk_task_id(TASK_NAME), 0) << "the task left the kernel";
}

TEST_F(WholeTaskTest, FailedRegistrationEndsWithOneAndWritesNothing) {
  const struct {
    const char* name;
    bool refuse;     // MV_REGISTER refuses (-1); else no start-up information (-2)
    bool stays_registered;
  } cases[] = {{"refused", true, false}, {"no start-up information", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskHarness::TearDown();
    TaskHarness::SetUp();
    if (c.refuse) {
      mvk_refuse_task(TASK_NAME);
    } else {
      mvk_reset();  // the kernel holds no start-up information for the task
      ASSERT_EQ(mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status_tag), 0);
      ASSERT_EQ(mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message_tag, 160), 0);
    }
    EXPECT_EQ(run_task(), EXIT_FATAL);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(console(), "") << "no banner, no status line";
    EXPECT_EQ(mvk_task_id(TASK_NAME) >= 0, c.stays_registered) << "the kernel is not told";
  }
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
  EXPECT_EQ(texts[texts.size() - 2], "Change cycle failed, code 5");
  EXPECT_EQ(texts.back(), "Task stopped");
}

int callback_five(uint32_t, TaskValue) { return 5; }

TEST_F(WholeTaskTest, FailedCyclesArePostedWithStatusTwoAndTheTaskRunsOn) {
  // Each way a cycle fails: the message and status 2 stay in place while the task waits for
  // the next change; then a stop ends it normally.
  const struct {
    const char* name;
    void (*provoke)(TagRef trigger);
    const char* message;
  } cases[] = {
      {"a callback's result", [](TagRef trigger) { mvk_write_number(trigger, 1); },
       "Change cycle failed, code 5"},
      {"a failing wake-code call",
       [](TagRef) {
         mvk_fail_next("MV_WAKE_CODE", 1, 55);
         mvk_wake(TASK_NAME, 7);
       },
       "Change cycle failed, code 55"},
      {"a wait that fails",
       [](TagRef) {
         // The blocked wait ends with nothing to do; the next one fails.
         mvk_fail_next("MV_CHG_WAIT", 1, 13);
         mvk_wake(TASK_NAME, 0);
       },
       "Change cycle failed, code 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    TagRef trigger;
    ASSERT_EQ(mvk_define_tag("TRIGGER", TAG_DIGITAL, 1, &trigger), 0);
    ASSERT_EQ(watch_tags(&trigger, nullptr, 1, callback_five), 0);
    std::string seen_message;
    double seen_status = -1;
    std::thread operator_([&] {
      if (!wait_until_running()) return;
      c.provoke(trigger);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < deadline && (message() != c.message || status() != 2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen_message = message();
      seen_status = status();
      mvk_request_stop(TASK_NAME);
    });
    const int code = run_task();
    operator_.join();
    EXPECT_EQ(seen_message, c.message);
    EXPECT_EQ(seen_status, STATUS_FAILED);
    EXPECT_EQ(code, EXIT_STOPPED);
    EXPECT_EQ(message(), "Task stopped");
  }
}

int g_failure_pauses = 0;
void count_failure_pause(int milliseconds) {
  if (milliseconds == CYCLE_FAILURE_PAUSE_MS) ++g_failure_pauses;
}

TEST_F(WholeTaskTest, WaitThatKeepsFailingIsPostedOnceAndPaced) {
  // 500 failures at once: one post (they all come within a second here, the pauses taken by
  // the test), and a pause after each failure past the tenth, so the loop never spins.
  g_failure_pauses = 0;
  set_pause_handler(count_failure_pause);
  mvk_fail_next("MV_CHG_WAIT", 500, 13);
  std::thread stopper([] {
    if (mvk_await_waiting(TASK_NAME, 5000) == 0) mvk_request_stop(TASK_NAME);
  });
  const auto start = Clock::now();
  const int code = run_task();
  const auto took = Clock::now() - start;
  stopper.join();
  EXPECT_EQ(code, EXIT_STOPPED);
  const std::vector<std::string> texts = console_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Change cycle failed, code 13"), 1);
  const auto repeats = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.starts_with("Change cycle failed, code 13 (");
  });
  EXPECT_LE(repeats, std::chrono::duration_cast<std::chrono::seconds>(took).count());
  EXPECT_EQ(g_failure_pauses, 500 - CYCLE_FAILURES_BEFORE_PAUSE);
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
  // An installation whose TIM4 layout names a field that does not exist: the harness's own,
  // with one more line in the task's catalogue.
  std::ofstream(std::string(testing::HARNESS_INSTALLATION) + "/msg/en/tagrelay.txt",
                std::ios::app)
      << "TIM4 | BCD,YR,MO,WEEK\n";
  struct Restore {
    ~Restore() {
      std::filesystem::copy_file(SB_SOURCE_DIR "/examples/demo/msg/en/tagrelay.txt",
                                 std::string(testing::HARNESS_INSTALLATION) +
                                     "/msg/en/tagrelay.txt",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  } restore;

  EXPECT_EQ(run_task(), EXIT_FATAL);
  EXPECT_EQ(status(), STATUS_STOPPED);
  EXPECT_EQ(message(), lookup_text("TIMER_CONV"));
  EXPECT_NE(message(), "TIMER_CONV") << "the catalogue's text, not the key";
  const std::vector<std::string> texts = console_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Task running"), 0);
}

TEST_F(WholeTaskTest, StartupSurvivesAKernelFailureAtEveryStep) {
  // Fail the n-th kernel call of a run, for every n until a run sees no failure: each run must
  // end with a clean exit code, never a crash or a hang.
  skip_pauses();
  for (unsigned long nth = 1; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    restart();
    mvk_request_stop(TASK_NAME);
    mvk_fail_nth_call(nth);
    const int code = run_task();
    const bool registered_ok = console().find("START of") != std::string::npos;
    // Loading may stop the start with one of its fatal messages (a query not sent, item tags
    // the kernel refused).
    if (registered_ok && code == EXIT_FATAL) {
      EXPECT_TRUE(testing::startup_fatal_text(message())) << message();
    } else {
      EXPECT_EQ(code, registered_ok ? EXIT_STOPPED : EXIT_FATAL);
    }
    if (mvk_calls() < nth) break;  // the fault was never reached: every step was covered
  }
}

TEST_F(WholeTaskTest, StartupSurvivesRunningOutOfMemoryAtEveryRequest) {
  skip_pauses();
  // The n-th memory request fails, for every n until a run needs fewer. A lost catalogue entry
  // or status buffer is quiet; a lost date and time layout text stops the start with
  // "TIMER_CONV", a request of loading with its fatal message. Every run ends cleanly.
  for (unsigned long nth = 1; nth < 5000; ++nth) {
    SCOPED_TRACE(nth);
    restart();
    mvk_request_stop(TASK_NAME);
    mem_fail_at(nth);
    const int code = run_task();
    const unsigned long used = mem_requests();
    mem_fail_at(0);
    if (code == EXIT_FATAL) {
      // "TIMER_CONV", or one of loading's fatal messages ("NOMEMORY" mostly).
      EXPECT_TRUE(testing::startup_fatal_text(message())) << message();
    } else {
      EXPECT_EQ(code, EXIT_STOPPED);
    }
    if (used < nth) break;
  }
}

}  // namespace
}  // namespace sb
