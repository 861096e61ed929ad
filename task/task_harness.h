// Test support: a kernel stand-in set up as the platform would for TAGRELAY, whole-task runs
// that come back with the exit code, and domain-level looks at tags and the console.
// Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/date_time.h"
#include "dispatch/watch_table.h"
#include "platform/console/console.h"
#include "platform/fs/process_exit.h"
#include "platform/memory/memory.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/scoped_env.h"
#include "task/catalogue.h"
#include "task/main_sequence.h"
#include "task/task_context.h"

namespace sb::testing {

// Thrown by the test's process end, caught by run_task.
struct TaskExit {
  int code;
};
[[noreturn]] inline void throw_task_exit(int code) { throw TaskExit{code}; }

class TaskHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"MVNAME", "MVDOMAIN", "MVUSER", "MVHOME", "MVCODEPAGE"}) {
      sb::testing::unset_env(name);
    }
    // The demo installation's catalogue: real texts and the ten date and time layouts.
    sb::testing::set_env("MVPATH", SB_SOURCE_DIR "/examples/demo");
    mvk_reset();
    reset_task_context();
    reset_catalogue();
    reset_time_layouts();
    reset_date_time_format();
    reset_watch_table();
    mem_reset_counters();
    mvk_set_wait_limit_ms(10000);  // a broken test fails instead of hanging
    ASSERT_EQ(mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status_tag), 0);
    ASSERT_EQ(mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message_tag, 160), 0);
    set_arguments("-d1");
    console_ = std::tmpfile();
    console_stub_redirect(console_);
    previous_exit_ = set_process_exit_handler(throw_task_exit);
  }

  void TearDown() override {
    set_process_exit_handler(previous_exit_);
    console_stub_redirect(nullptr);
    if (console_ != nullptr) std::fclose(console_);
    reset_watch_table();
    reset_task_context();
    reset_catalogue();
    reset_time_layouts();
    reset_date_time_format();
    mem_reset_counters();
    mvk_reset();
    sb::testing::unset_env("MVPATH");
  }

  void set_arguments(const std::string& arguments, const std::string& app_dir = "app") {
    mvk_set_task_info("TAGRELAY", {status_tag, message_tag, app_dir, "bin", arguments});
  }

  // Runs the task from start-up to its end on this thread; gives the exit code.
  int run_task() {
    try {
      task_main();
    } catch (const TaskExit& exit) {
      return exit.code;
    }
  }

  // Registers the task the way start-up does, for tests of single steps.
  void register_as_task() {
    std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
    g_task.task_id = MV_REGISTER(TASK_NAME, TASK_TITLE, "", "", "");
    ASSERT_GE(g_task.task_id, 0);
    ASSERT_EQ(MV_GET_TASK_INFO(g_task.task_id, &g_task.kernel), 0);
  }

  double status() {
    double value = -1;
    mvk_read_number(status_tag, &value);
    return value;
  }
  std::string message() {
    std::string text;
    mvk_read_text(message_tag, &text);
    return text;
  }

  // Everything written to the console so far.
  std::string console() {
    std::fflush(console_);
    std::string text;
    std::rewind(console_);
    for (int c; (c = std::fgetc(console_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  // The texts of the console's dated lines, without date and time, in order.
  std::vector<std::string> console_texts() {
    std::vector<std::string> texts;
    const std::string all = console();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      // "MM/DD/YY HH:MM:SS text"
      if (line.size() > 18 && line[2] == '/' && line[5] == '/' && line[11] == ':') {
        texts.push_back(line.substr(18));
      }
      start = end + 1;
    }
    return texts;
  }

  TagRef status_tag{};
  TagRef message_tag{};

 private:
  std::FILE* console_ = nullptr;
  ProcessExitHandler previous_exit_ = nullptr;
};

}  // namespace sb::testing
