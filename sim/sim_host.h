// The simulation host's set-up: the kernel stand-in as the platform would set it up for
// TAGRELAY (the application's tags from its object table, the task's start-up information),
// and the stop deadline. sim_run.h runs the rest: peers, timeline, view and the task.
//
// The host owns the kernel's tags and start-up information; the task runs on a thread of its
// own exactly as it would beside the real kernel; peers, consumers, the timeline and the view
// run on threads of their own and act through the kernel only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "sim/app_setup.h"
#include "sim/sim_options.h"

namespace sb::sim {

struct SimHost {
  SimOptions options;
  std::string app_dir;      // as handed to the task (fits the kernel block)
  std::string program_dir;  // as handed to the task
  AppTags app;
  TagRef status_tag;
  TagRef message_tag;
  std::vector<std::string> defaulted;  // launcher variables the host had to set
  std::vector<std::string> notes;      // what the host changed or could not do, for the console
};

// The host's record; the process end prints from it.
extern SimHost g_sim;

// Sets the launcher's environment defaults, defines the application's and the task's tags and
// hands over its start-up information (or a refusal). 0, or -1 with a reason in *error.
int sim_prepare(const SimOptions& options, const char* argv0, std::string* error);

// --seconds above this (about 31 years), and infinity, run until Ctrl-C: no clock conversion
// of such a value is defined.
inline constexpr double SIM_SECONDS_MAX = 1e9;

// The stop deadline for `seconds` from `now`; false when the run has none (0, infinity or
// above SIM_SECONDS_MAX).
bool sim_stop_deadline(double seconds, std::chrono::steady_clock::time_point now,
                       std::chrono::steady_clock::time_point* deadline);


}  // namespace sb::sim
