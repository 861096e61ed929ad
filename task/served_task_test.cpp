// The whole task once more, as its own process: the test serves its kernel on a socket and
// starts the task program as a child with MVKERNEL naming it. Start, refusal, a requested stop,
// a lost service and no service at all.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "config/station_table.h"
#include "loading/config_loading.h"
#include "loading/test_application_fixture.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvservice/kernel_service.h"
#include "runtime/status.h"
#include "runtime/task_stop.h"
#include "task/task_harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace sb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char SOCKET_NAME[] = "task.sock";  // in the harness's folder, the child's too

// Runs the task program as a child process while the kernel it talks to lives in the test. SetUp
// serves that kernel on the socket, start_task launches the child, and the mvk_ calls, status()
// and message() act on the kernel directly, so they still work once the child has ended. A
// background waitpid delivers the exit code through ended_.
class ServedTaskTest : public testing::TaskHarness {
 protected:
  void SetUp() override {
    if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
    TaskHarness::SetUp();
    app_.open();
    app_.write(testing::minimal_configuration(app_));
    std::string error;
    ASSERT_EQ(service_start(SOCKET_NAME, &error), 0) << error;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skip in SetUp, when nothing was opened or started.
    if (!local_sockets_available()) return;
    service_stop();
    app_.close();
    TaskHarness::TearDown();
  }

  // Starts the task program with MVKERNEL=`socket`; its output goes to files of the folder.
  bool start_task(const char* socket = SOCKET_NAME) {
#ifndef _WIN32
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited MVKERNEL is left out, so that the one added below is the only one the child
      // sees.
      if (std::string(*e).rfind("MVKERNEL=", 0) != 0) variables.push_back(*e);
    }
    variables.push_back(std::string("MVKERNEL=") + socket);
    std::vector<char*> envp;
    // envp points into the strings of variables, which must stay unchanged until posix_spawn has
    // returned.
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "child_out.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&files, 2, "child_err.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char program[] = SB_TAGRELAY_PROGRAM;
    char* argv[] = {program, nullptr};
    const int spawned = posix_spawn(&child_, program, &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    // ended_ is still without a result here, so exit_code may be called only after a start that
    // returned true.
    if (spawned != 0) return false;
    // waitpid has no time limit of its own; waiting on another thread lets exit_code set one.
    ended_ = std::async(std::launch::async, [pid = child_] {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid) return -1;
      // A child killed by a signal gives 128 plus its number, such as 139 for signal 11, so a
      // crash is not taken for exit code 0 or 1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
    return true;
#else
    (void)socket;
    return false;
#endif
  }

  // The child's exit code; -1 (and the child killed) when it did not end within 10 seconds.
  int exit_code() {
#ifndef _WIN32
    if (ended_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      kill(child_, SIGKILL);
      // Lets the background waitpid collect the killed child, so no zombie process remains.
      ended_.wait();
      return -1;
    }
    // get() empties the future: one call for each start.
    return ended_.get();
#else
    return -1;
#endif
  }

  static std::string file_text(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TestApplication app_;
#ifndef _WIN32
  pid_t child_ = 0;
#endif
  // The destructor of a future from std::async blocks until its thread is done. When a test gives
  // up before exit_code, it therefore waits for the child, which TearDown has by then cut off from
  // its service.
  std::future<int> ended_;
};

TEST_F(ServedTaskTest, StartsRunsAndStopsByRequestAsItsOwnProcess) {
  ASSERT_TRUE(start_task());
  ASSERT_EQ(mvk_await_waiting(TASK_NAME, 10000), 0) << file_text("child_err.txt");
  EXPECT_EQ(status(), STATUS_RUNNING);
  EXPECT_EQ(message(), "Task running");
  mvk_request_stop(TASK_NAME);
  EXPECT_EQ(exit_code(), EXIT_STOPPED);
  EXPECT_EQ(status(), STATUS_STOPPED);
  EXPECT_EQ(message(), "Task stopped");
  EXPECT_LT(mvk_task_id(TASK_NAME), 0) << "the task left the kernel";
  const std::string console = file_text("child_out.txt");
  EXPECT_NE(console.find("Configuration loaded"), std::string::npos) << console;
  EXPECT_EQ(file_text("child_err.txt"), "");
}

TEST_F(ServedTaskTest, RefusedTaskEndsWithOneAndPostsNothing) {
  mvk_refuse_task(TASK_NAME);
  ASSERT_TRUE(start_task());
  EXPECT_EQ(exit_code(), EXIT_FATAL);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(message(), "");
  EXPECT_EQ(file_text("child_out.txt"), "");
}

TEST_F(ServedTaskTest, LostServiceEndsTheTaskWithItsErrorAndExitCodeOne) {
  ASSERT_TRUE(start_task());
  // The child must be blocked in its wait first, so that the loss hits a running task and not its
  // start-up.
  ASSERT_EQ(mvk_await_waiting(TASK_NAME, 10000), 0) << file_text("child_err.txt");
  const auto lost = Clock::now();
  service_stop();
  EXPECT_EQ(exit_code(), EXIT_FATAL);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost);
  // The time is only recorded; the sole limit is the 10 seconds in exit_code.
  RecordProperty("exit_after_lost_service_ms", static_cast<int>(took.count()));
  EXPECT_NE(file_text("child_err.txt").find("went away"), std::string::npos)
      << file_text("child_err.txt");
  const std::string console = file_text("child_out.txt");
  EXPECT_NE(console.find("Change cycle failed, code 85"), std::string::npos)
      << "the task posted its error (MV_E_SERVICE):\n"
      << console;
}

TEST_F(ServedTaskTest, NoServiceEndsTheTaskWithOne) {
  // The test's service listens under another name, so the child finds nobody here and ends before
  // its banner.
  ASSERT_TRUE(start_task("nobody.sock"));
  EXPECT_EQ(exit_code(), EXIT_FATAL);
  EXPECT_NE(file_text("child_err.txt").find("cannot reach the kernel service at 'nobody.sock'"),
            std::string::npos);
  EXPECT_EQ(file_text("child_out.txt"), "");
}

}  // namespace
}  // namespace sb
