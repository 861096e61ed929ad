// The simulation host: the kernel stand-in set up as the platform would set it up for TAGRELAY,
// a stop request after a time or on Ctrl-C, and the final look at the task's tags.
//
// The host owns the kernel's tags and start-up information; the task runs on the main thread
// exactly as it would beside the real kernel. Later pieces (configuration, simulated peers, an
// operator, a live view) hook in between sim_prepare and running the task.
#pragma once

#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "sim/sim_options.h"

namespace sb::sim {

struct SimHost {
  SimOptions options;
  std::string program_dir;
  TagRef status_tag;
  TagRef message_tag;
  std::vector<std::string> defaulted;  // launcher variables the host had to set
};

// The host's record; the process end prints from it.
extern SimHost g_sim;

// Names of the task's own tags in the kernel.
inline constexpr char STATUS_TAG_NAME[] = "TAGRELAY_STATUS";
inline constexpr char MESSAGE_TAG_NAME[] = "TAGRELAY_MESSAGE";
inline constexpr uint16_t MESSAGE_TAG_CAPACITY = 160;

// Sets the launcher's environment defaults, defines the task's tags and hands over its
// start-up information (or a refusal). 0, or -1 with a reason in *error.
int sim_prepare(const SimOptions& options, const char* argv0, std::string* error);

// Asks the task to stop after the options' seconds, or when Ctrl-C is pressed.
void sim_start_stop_timer();

// The final values of the status and message tags, as `status = N` and `message = TEXT`.
std::string sim_final_report();

}  // namespace sb::sim
