// Test support: a kernel stand-in set up as the platform would for TAGRELAY, whole-task runs
// that come back with the exit code, and domain-level looks at tags and the console.
// Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/date_time.h"
#include "dispatch/watch_table.h"
#include "platform/console/console.h"
#include "platform/fs/process_exit.h"
#include "platform/memory/memory.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/scoped_env.h"
#include "runtime/catalogue.h"
#include "runtime/task_context.h"
#include "task/main_sequence.h"
#include "task/registration.h"
#include "task/task_reset.h"
#include "tools/ct_writer.h"

namespace sb::testing {

// Thrown by the test's process end, caught by run_task.
struct TaskExit {
  int code;
};
[[noreturn]] inline void throw_task_exit(int code) { throw TaskExit{code}; }

// The demo installation's catalogue (real texts and the ten date and time layouts), copied
// once per test program into a temporary folder that every test runs in: the tests reach it
// by relative paths, so nothing depends on where the checkout or the temporary folder lie.
inline constexpr char HARNESS_INSTALLATION[] = "demo";  // MVPATH, relative to the folder

class HarnessFolder {
 public:
  static const std::string& path() {
    static HarnessFolder folder;
    return folder.path_;
  }
  ~HarnessFolder() { remove_directory(path_); }

 private:
  HarnessFolder() : path_(make_temp_directory()) {
    namespace fs = std::filesystem;
    const fs::path demo = fs::path(SB_SOURCE_DIR) / "examples/demo";
    const fs::path copy = fs::path(path_) / HARNESS_INSTALLATION;
    std::error_code error;
    fs::create_directories(copy / "msg/en", error);
    fs::create_directories(copy / "install", error);
    for (const char* file : {"install/mvlang.lst", "msg/en/master.txt", "msg/en/tagrelay.txt"}) {
      fs::copy_file(demo / file, copy / file, fs::copy_options::overwrite_existing, error);
    }
  }
  std::string path_;
};

class TaskHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"MVNAME", "MVDOMAIN", "MVUSER", "MVHOME", "MVCODEPAGE"}) {
      sb::testing::unset_env(name);
    }
    if (saved_cwd_.empty()) saved_cwd_ = std::filesystem::current_path();  // once per test
    ASSERT_FALSE(HarnessFolder::path().empty()) << "no temporary folder";
    std::filesystem::current_path(HarnessFolder::path());
    sb::testing::set_env("MVPATH", HARNESS_INSTALLATION);
    mvk_reset();
    reset_task_state();
    mvk_set_wait_limit_ms(10000);  // a broken test fails instead of hanging
    ASSERT_EQ(mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status_tag), 0);
    ASSERT_EQ(mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message_tag, 160), 0);
    set_arguments("-d1");
    // A file of the test program's own folder, not tmpfile(): the Windows runtime makes
    // tmpfile()'s files at the drive's root under names that parallel test programs share.
    console_ = std::fopen((HarnessFolder::path() + "/console.txt").c_str(), "w+b");
    ASSERT_NE(console_, nullptr) << "no console file";
    console_stub_redirect(console_);
    previous_exit_ = set_process_exit_handler(throw_task_exit);
  }

  void TearDown() override {
    set_process_exit_handler(previous_exit_);
    console_stub_redirect(nullptr);
    if (console_ != nullptr) std::fclose(console_);
    console_ = nullptr;
    reset_task_state();
    mvk_reset();
    sb::testing::unset_env("MVPATH");
    std::error_code ignored;
    std::filesystem::current_path(saved_cwd_, ignored);
  }

  // A catalogue file of the given lines in the test's installation, loaded over what is
  // loaded already (its keys win).
  void load_catalogue_lines(const std::string& lines) {
    const std::string name = std::string(HARNESS_INSTALLATION) +
                             "/msg/en/testing.txt";
    std::FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
    EXPECT_GE(load_catalogue("testing"), 0);
    std::remove(name.c_str());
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
    ASSERT_EQ(take_startup_info(g_task), 0);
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
  std::filesystem::path saved_cwd_;
};

}  // namespace sb::testing
