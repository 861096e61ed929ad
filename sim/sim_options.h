// Command line of the simulation host.
#pragma once

#include <string>

namespace sb::sim {

struct SimOptions {
  std::string app_dir = ".";       // --app DIR: the application directory handed to the task
  std::string arguments = "-d1";   // --args TEXT: the task's argument text
  double seconds = 0;              // --seconds S: ask the task to stop after S seconds; 0: on Ctrl-C
  bool refuse = false;             // --refuse: the kernel refuses the task's registration
  bool quiet = false;              // --quiet: only the summary
  std::string json_path;           // --json FILE: the summary as JSON
  std::string plot_path;           // --plot FILE.svg: the item tags over the run
  std::string serve;               // --serve SOCKET: serve the kernel on this socket too
  bool no_task = false;            // --no-task: run no task here (one connects to --serve)
  int http_port = -1;              // --http PORT: the web view on 127.0.0.1:PORT (0: any); -1 none
  bool help = false;
  bool version = false;
};

// 0, or -1 with a one-line reason in *error.
int parse_sim_options(int argc, const char* const* argv, SimOptions* options, std::string* error);

extern const char SIM_USAGE[];

}  // namespace sb::sim
