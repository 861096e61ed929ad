// One whole simulation run in this process: the kernel set up from the application folder
// (sim_host.h), the described peers on their threads, the timeline and the consumers, the
// view, and the task itself on a thread of its own, ended through the process-exit seam so
// that the host (and a test) goes on after the task has stopped.
//
// The run ends when the task ends: after --seconds (the host asks the kernel to stop the task,
// "STOP", exit code 0), on Ctrl-C (the same), or on a fatal error of the task (exit code 1).
// The run's exit code: the task's when it is not 0; else 2 when an expectation failed, or was
// not reached although the run was not interrupted; else 3 when --json or --plot could not be
// written; else 0.
//
// The kernel is left as the run left it, so that a test can look at tags and mailboxes; a
// new run starts from mvk_reset and reset_task_state. State: g_run, reset by sim_run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/peer/peer.h"
#include "sim/sim_liveness.h"
#include "sim/sim_options.h"
#include "sim/sim_timeline.h"
#include "sim/sim_view.h"
#include "tools/app_simulation.h"

namespace sb::sim {

// The exit code of a run that went well but could not write its --json or --plot file.
inline constexpr int SIM_EXIT_UNWRITTEN = 3;

struct SimRunResult {
  int task_exit = -1;  // the task's exit code
  int exit_code = 0;   // the run's (above)
  bool interrupted = false;
  double seconds = 0;
  int failed = 0;  // expectations failed or (not interrupted) not reached
  std::string summary;
  std::vector<std::string> unwritten;  // --json and --plot files that could not be written
};

struct SimRun {
  AppSimulation simulation;
  std::vector<Peer> peers;
  SimTimeline timeline;
  SimView view;
  LivenessMonitor liveness;  // rates and liveness of the run's stations
};
extern SimRun g_run;

// Runs the application of `options`. `out` receives the view and the summary (null: nothing
// is shown). Gives the run's exit code; 2 with *error set when the run could not start (the
// description, a peer, the kernel), with nothing started.
int sim_run(const SimOptions& options, const char* argv0, std::FILE* out, SimRunResult* result,
            std::string* error);

// Asks a running sim_run to end as Ctrl-C does (for the signal handler and tests).
void sim_interrupt();

}  // namespace sb::sim
