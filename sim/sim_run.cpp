#include "sim/sim_run.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/fs/process_exit.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"
#include "sim/sim_host.h"
#include "sim/sim_peers.h"
#include "sim/sim_serve.h"
#include "sim/sim_web.h"
#include "task/main_sequence.h"
#include "task/task_reset.h"

namespace sb::sim {

SimRun g_run;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_interrupt{false};

extern "C" void on_signal(int) { g_interrupt = true; }

// The task's process end, on the task's thread: unwinds back to run_task, the one place that
// catches it. The task's own code never throws; this only carries the exit code home.
struct TaskExit {
  int code;
};
[[noreturn]] void task_exit(int code) { throw TaskExit{code}; }

void run_task(std::atomic<int>* exit_code) {
  try {
    task_main();
  } catch (const TaskExit& exit) {
    *exit_code = exit.code;
  }
}

void reset_run() {
  g_run.simulation = AppSimulation{};
  g_run.peers.clear();
  g_run.timeline.steps.clear();
  g_run.timeline.consumers.clear();
  g_run.timeline.results.clear();
  g_run.timeline.met_unlisted = g_run.timeline.failed_unlisted = 0;
  g_run.view.stations.clear();
  g_run.view.lines_drawn = 0;
  g_run.view.block.clear();
  g_run.view.block_lines = 0;
  g_run.view.line_open = false;
  g_run.view.task_id = -1;
  g_run.view.measured = false;
  liveness_prepare({}, {}, nullptr, &g_run.liveness);
  g_run.timeline.liveness = &g_run.liveness;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

// Where the task's log file lies (the registration's rule: APPDIR/MVNAME/MVDOMAIN/MVUSER/log).
std::string log_file_of() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v == nullptr ? "" : v);
  };
  return g_sim.app_dir + "/" + env("MVNAME") + "/" + env("MVDOMAIN") + "/" + env("MVUSER") +
         "/log/" + TASK_NAME + ".log";
}

}  // namespace

void sim_interrupt() { g_interrupt = true; }

int sim_run(const SimOptions& options, const char* argv0, std::FILE* out, SimRunResult* result,
            std::string* error) {
  *result = SimRunResult{};
  reset_run();
  reset_task_state();
  g_interrupt = false;

  // 1. The kernel as the platform sets it up, then the simulation's sections.
  if (sim_prepare(options, argv0, error) != 0) return result->exit_code = 2;
  // --quiet keeps only the summary (and the web view's address, where one was asked for).
  if (out != nullptr && !options.quiet) {
    if (!g_sim.defaulted.empty()) {
      std::string line = "tagrelay-sim: launcher defaults set:";
      for (const std::string& variable : g_sim.defaulted) line += " " + variable;
      std::fprintf(out, "%s\n", line.c_str());
    }
    for (const std::string& note : g_sim.notes) std::fprintf(out, "tagrelay-sim: %s\n", note.c_str());
  }
  std::vector<PeerConfig> configs;
  if (g_sim.app.described) {
    if (read_app_simulation_file(g_sim.app.description.source, &g_run.simulation, error) != 0 ||
        describe_peers(g_run.simulation, g_sim.app, &configs, error) != 0) {
      return result->exit_code = 2;
    }
  }
  g_run.peers.resize(configs.size());  // never resized again: threads hold their addresses
  for (std::size_t i = 0; i < configs.size(); ++i) {
    peer_init(&g_run.peers[i], configs[i]);
    if (peer_register(&g_run.peers[i]) != 0) {
      *error = "the kernel refused peer " + configs[i].task_name;
      return result->exit_code = 2;
    }
  }
  if (g_sim.app.described) {
    if (view_prepare(g_sim.app, &g_run.peers, &g_run.view, error) != 0) {
      return result->exit_code = 2;
    }
    liveness_prepare(view_liveness_specs(g_run.view), g_run.peers, &g_sim.message_tag,
                     &g_run.liveness);
    if (timeline_prepare(g_run.simulation, g_sim.app, &g_run.peers, &g_run.timeline, error) != 0) {
      return result->exit_code = 2;
    }
  }
  // The kernel served on a socket too, for a task, peers or mvtag in other processes.
  if (!options.serve.empty() && sim_serve_start(options.serve, error) != 0) {
    return result->exit_code = 2;
  }
  g_run.view.out = out;
  g_run.view.liveness = &g_run.liveness;
  g_run.view.message_tag = g_sim.message_tag;
  g_run.view.has_message = true;
  g_run.view.mode = out == nullptr || options.quiet        ? ViewMode::QUIET
                    : view_terminal_takes_movements(out) ? ViewMode::LIVE
                                                         : ViewMode::PLAIN;
  // The web view binds before anything runs, so that a port in use fails the start; it reads
  // the view, set up above.
  if (options.http_port >= 0) {
    int bound = 0;
    if (web_start(&g_run.view, options.http_port, &bound, error) != 0) {
      sim_serve_stop();
      return result->exit_code = 2;
    }
    if (out != nullptr) {
      std::fprintf(out, "tagrelay-sim: web view at http://127.0.0.1:%d/\n", bound);
      std::fflush(out);
    }
  }

  // 2. Everything around the task, then the task on its own thread. A task of its own process
  //    (--no-task) starts when someone starts it: the run's clock, the simulated peers, the
  //    timeline and the view start when it registers, so that the timeline's times and the
  //    peers' values mean the same in both ways (and no RECEIVE data pile up meanwhile).
  auto previous_int = std::signal(SIGINT, on_signal);
  auto previous_term = std::signal(SIGTERM, on_signal);
  bool waited_out = false;
  if (options.no_task) {
    if (out != nullptr) {
      std::fprintf(out,
                   "tagrelay-sim: serving the kernel at %s; waiting for TAGRELAY to register "
                   "(start it with MVKERNEL=%s; Ctrl-C ends)\n",
                   options.serve.c_str(), options.serve.c_str());
      std::fflush(out);
    }
    while (mvk_task_id(TASK_NAME) < 0 && !g_interrupt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waited_out = g_interrupt;
    if (out != nullptr && !waited_out) {
      std::fprintf(out, "tagrelay-sim: TAGRELAY registered; the run's clock starts now\n");
      std::fflush(out);
    }
  }
  peers_start(&g_run.peers, 250);
  const Clock::time_point start = Clock::now();
  const bool automatic = g_run.simulation.timeline.empty() && g_run.simulation.consumers.empty();
  liveness_start(&g_run.liveness, start);
  if (automatic) operator_start(operator_plan(g_sim.app), 1000);
  timeline_start(&g_run.timeline, start);
  if (g_sim.app.described) view_start(&g_run.view, start);
  web_clock_start(start);
  // The task's console lines keep clear of the live view, and --quiet keeps them out.
  const bool routed = g_run.view.mode == ViewMode::LIVE || options.quiet;
  if (routed) view_attach_console(&g_run.view);
  const ProcessExitHandler previous_exit = set_process_exit_handler(task_exit);
  std::atomic<int> task_code{-1};
  if (options.no_task && waited_out) {
    // 3. Ctrl-C before any task came: nothing ran, nothing is expected of the run.
    result->interrupted = true;
    task_code = 0;
  } else if (options.no_task) {
    // 3. No task here: one connects to the served kernel as its own process; serve until the
    //    seconds or Ctrl-C, then ask it to stop and give it time to leave.
    task_code = sim_serve_without_task(options.seconds);
    result->interrupted = sim_serve_interrupted();
  } else {
    std::thread task(run_task, &task_code);

    // 3. The stop: after the seconds, or on Ctrl-C; then wait for the task's own end.
    Clock::time_point deadline{};
    const bool bounded = sim_stop_deadline(options.seconds, start, &deadline);
    bool asked = false;
    while (task_code.load() < 0) {
      if (!asked && (g_interrupt || (bounded && Clock::now() >= deadline))) {
        result->interrupted = g_interrupt;
        mvk_request_stop(TASK_NAME);
        asked = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    task.join();
  }
  sim_serve_stop();  // clients see the service go; the socket file goes
  result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  liveness_stop(&g_run.liveness);  // the measures end with the task
  set_process_exit_handler(previous_exit);
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);

  // 4. Everything else stops; the kernel stays as it is for a look at the tags.
  timeline_stop(&g_run.timeline);
  if (automatic) operator_stop();
  if (g_sim.app.described) view_stop(&g_run.view);
  web_stop();  // served while the run lasted
  if (routed) view_detach_console();
  peers_stop();
  for (std::size_t i = 0; i < g_run.view.stations.size(); ++i) {
    g_run.view.stations[i].live = liveness_figures(&g_run.liveness, static_cast<int>(i));
  }
  g_run.view.task_live = liveness_task_figures(&g_run.liveness);
  g_run.view.measured = g_sim.app.described;

  result->task_exit = task_code.load();
  // An interrupted run meant to reach nothing more; a bounded one what lies within its seconds.
  const double horizon = result->interrupted ? 0.0
                         : std::isfinite(options.seconds) && options.seconds > 0
                             ? options.seconds
                             : std::numeric_limits<double>::infinity();
  result->failed = timeline_failures(g_run.timeline, horizon);
  result->exit_code = result->task_exit != 0 ? result->task_exit : result->failed > 0 ? 2 : 0;
  double status = 0;
  std::string message;
  mvk_read_number(g_sim.status_tag, &status);
  mvk_read_text(g_sim.message_tag, &message);
  const std::string status_text = std::to_string(static_cast<long>(status));
  // 5. The files first: a script reads them, so a file not written is the run's failure, and
  //    the summary and the JSON give the exit code that the process ends with.
  auto unwritten = [&](const std::string& path) {
    result->unwritten.push_back(path);
    if (result->exit_code == 0) result->exit_code = SIM_EXIT_UNWRITTEN;
  };
  if (!options.plot_path.empty() &&
      !write_file(options.plot_path, view_svg(g_run.view, result->seconds))) {
    unwritten(options.plot_path);
  }
  if (!options.json_path.empty()) {
    const std::string json = view_json(g_run.view, g_run.timeline, result->seconds,
                                       result->exit_code, status_text, message);
    if (!write_file(options.json_path, json)) unwritten(options.json_path);
  }
  result->summary = view_summary(g_run.view, g_run.timeline, result->seconds, result->exit_code,
                                 status_text, message);
  if (out != nullptr) {
    std::fputs(result->summary.c_str(), out);
    const std::string log = log_file_of();
    std::error_code ec;
    if (std::filesystem::exists(log, ec)) std::fprintf(out, "  the task's log: %s\n", log.c_str());
  }
  if (out != nullptr) std::fflush(out);
  return result->exit_code;
}

}  // namespace sb::sim
