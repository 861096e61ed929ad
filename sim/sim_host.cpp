#include "sim/sim_host.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fs/environment.h"
#include "platform/fs/program_path.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "task/task_context.h"

namespace sb::sim {

SimHost g_sim;

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted = true; }

std::string program_directory(const char* argv0) { return fs_program_directory(argv0); }

void default_variable(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  env_set(name, value);
  g_sim.defaulted.push_back(std::string(name) + "=" + value);
}

}  // namespace

int sim_prepare(const SimOptions& options, const char* argv0, std::string* error) {
  g_sim.options = options;
  g_sim.program_dir = program_directory(argv0);

  // 1. What the platform's launcher gives every task of an application.
  default_variable("MVNAME", "demo");
  default_variable("MVDOMAIN", "main");
  default_variable("MVUSER", "operator");
  // The catalogue search list: the application's own folder holds the installation's files
  // in the demo, as an installation directory would.
  default_variable("MVPATH", options.app_dir.c_str());
  env_set("MVAPP", options.app_dir.c_str());
  env_set("MVBIN", g_sim.program_dir.c_str());

  // 2. The task's own tags.
  mvk_reset();
  if (mvk_define_tag(STATUS_TAG_NAME, TAG_ANALOG, 1, &g_sim.status_tag) != 0 ||
      mvk_define_tag(MESSAGE_TAG_NAME, TAG_MESSAGE, 1, &g_sim.message_tag,
                     MESSAGE_TAG_CAPACITY) != 0) {
    *error = "the kernel stand-in refused the task's status and message tags";
    return -1;
  }

  // 3. Start-up information, or the refusal.
  if (options.refuse) {
    mvk_refuse_task(TASK_NAME);
  } else {
    mvk_set_task_info(TASK_NAME, {g_sim.status_tag, g_sim.message_tag, options.app_dir,
                                  g_sim.program_dir, options.arguments});
  }
  return 0;
}

void sim_start_stop_timer() {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  const double seconds = g_sim.options.seconds;
  std::thread([seconds] {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!g_interrupted && (seconds <= 0 || std::chrono::steady_clock::now() < deadline)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mvk_request_stop(TASK_NAME);
  }).detach();
}

std::string sim_final_report() {
  double status = 0;
  std::string message;
  mvk_read_number(g_sim.status_tag, &status);
  mvk_read_text(g_sim.message_tag, &message);
  return "status = " + std::to_string(static_cast<long>(status)) + "\nmessage = " + message + "\n";
}

}  // namespace sb::sim
