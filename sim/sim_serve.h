// The simulation host's kernel service (--serve SOCKET): the kernel of this process served on a
// local socket, and, with --no-task, a host that runs no task itself and waits for the stop.
#pragma once

#include <string>

namespace sb::sim {

// Serves the kernel at `path` until the process ends. 0, or -1 with the reason in *error.
int sim_serve_start(const std::string& path, std::string* error);

// With no task here: waits for Ctrl-C (or SIGTERM) or the run's seconds, asks TAGRELAY to stop,
// gives a task of that name connected from elsewhere up to 5 seconds to leave, and stops
// serving. The exit code for the host: 0.
int sim_serve_without_task(double seconds);

// True when the last sim_serve_without_task ended on Ctrl-C (or SIGTERM), not on its seconds.
bool sim_serve_interrupted();

// Stops serving (removes the socket file); nothing when not serving.
void sim_serve_stop();

}  // namespace sb::sim
