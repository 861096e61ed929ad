#include "sim/sim_host.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fs/environment.h"
#include "platform/fs/program_path.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"

namespace sb::sim {

SimHost g_sim;

namespace {

// The longest an idle change wait of the task lasts in the simulation.
constexpr int SIM_IDLE_WAIT_MS = 100;

std::string program_directory(const char* argv0) { return fs_program_directory(argv0); }

void default_variable(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  env_set(name, value);
  g_sim.defaulted.push_back(std::string(name) + "=" + value);
}

}  // namespace

int sim_prepare(const SimOptions& options, const char* argv0, std::string* error) {
  g_sim = SimHost{};  // a run in the same process starts from nothing of the one before
  g_sim.options = options;
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  // 1. Paths as the kernel block holds them: never cut.
  if (fit_kernel_path(options.app_dir, cwd, "the application directory", &g_sim.app_dir, error) !=
      0) {
    return -1;
  }
  if (g_sim.app_dir != options.app_dir) {
    g_sim.notes.push_back("the application directory is handed over as " + g_sim.app_dir);
  }
  const std::string program_dir = program_directory(argv0);
  std::string ignored;
  if (fit_kernel_path(program_dir, cwd, "the program directory", &g_sim.program_dir, &ignored) !=
      0) {
    // Only logged by the task: it gets the path cut, and the console says so.
    g_sim.program_dir = program_dir;
    g_sim.notes.push_back(
        "the program directory is longer than 63 characters; the task's "
        "log shows it cut");
  }

  // 2. What the platform's launcher gives every task of an application.
  default_variable("MVNAME", "demo");
  default_variable("MVDOMAIN", "main");
  default_variable("MVUSER", "operator");
  // The catalogue search list: the application's own folder holds the installation's files
  // in the demo, as an installation directory would.
  default_variable("MVPATH", g_sim.app_dir.c_str());
  env_set("MVAPP", g_sim.app_dir.c_str());
  env_set("MVBIN", g_sim.program_dir.c_str());

  // 3. The application's tags where its object table puts them, then the task's own. An idle
  //    wait ends after SIM_IDLE_WAIT_MS (wake code 16, a cycle with nothing to serve), so that
  //    the task's reply deadlines and re-reads come due while nothing changes.
  mvk_reset();
  mvk_set_wait_limit_ms(SIM_IDLE_WAIT_MS);
  if (define_app_tags(g_sim.app_dir, &g_sim.app, error) != 0) return -1;
  g_sim.status_tag = g_sim.app.status_tag;
  g_sim.message_tag = g_sim.app.message_tag;

  // 4. Start-up information, or the refusal.
  if (options.refuse) {
    mvk_refuse_task(TASK_NAME);
  } else {
    mvk_set_task_info(TASK_NAME, {g_sim.status_tag, g_sim.message_tag, g_sim.app_dir,
                                  g_sim.program_dir, options.arguments});
  }
  return 0;
}

bool sim_stop_deadline(double seconds, std::chrono::steady_clock::time_point now,
                       std::chrono::steady_clock::time_point* deadline) {
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds > SIM_SECONDS_MAX) return false;
  *deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
  return true;
}

}  // namespace sb::sim
