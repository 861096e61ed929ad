#include "sim/sim_options.h"

#include <cstdlib>
#include <cstring>

namespace sb::sim {

const char SIM_USAGE[] =
    "usage: tagrelay-sim [--app DIR] [--args TEXT] [--seconds S] [--quiet] [--json FILE]\n"
    "                    [--plot FILE.svg] [--refuse] [--serve SOCKET [--no-task]]\n"
    "\n"
    "Runs the TAGRELAY task against the kernel stand-in in this process, with the simulated\n"
    "peers, consumers and timeline of DIR/app.toml, shows a line per station while it runs\n"
    "(in place on a terminal) and a summary at the end. Exit code: the task's when it is not\n"
    "0, else 2 when an expectation of the timeline failed, else 3 when the --json or --plot\n"
    "file cannot be written, else 0. Ctrl-C stops the task.\n"
    "\n"
    "  --app DIR      application directory of the task (default: the current directory)\n"
    "  --args TEXT    argument text the kernel hands to the task (default: -d1)\n"
    "  --seconds S    ask the task to stop after S seconds (default, \"inf\" or above 1e9:\n"
    "                 only on Ctrl-C)\n"
    "  --quiet        show only the summary\n"
    "  --json FILE    write the summary as JSON\n"
    "  --plot FILE    write the item tags over the run as an SVG picture\n"
    "  --refuse       make the kernel refuse the task's registration\n"
    "  --serve SOCKET also serve the kernel on this Unix-domain socket, for a task, peers and\n"
    "                 mvtag in other processes (MVKERNEL=SOCKET names it to them)\n"
    "  --no-task      with --serve: run no task here; the task connects as its own process\n"
    "  --help         this text\n"
    "\n"
    "MVNAME, MVDOMAIN and MVUSER get plain defaults when unset, as the platform's launcher\n"
    "would give them; MVAPP and MVBIN are set to the application and program directories.\n";

int parse_sim_options(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool takes_value = std::strcmp(arg, "--app") == 0 || std::strcmp(arg, "--args") == 0 ||
                             std::strcmp(arg, "--seconds") == 0 ||
                             std::strcmp(arg, "--json") == 0 || std::strcmp(arg, "--plot") == 0 ||
                             std::strcmp(arg, "--serve") == 0;
    if (takes_value && i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return -1;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      options->help = true;
    } else if (std::strcmp(arg, "--refuse") == 0) {
      options->refuse = true;
    } else if (std::strcmp(arg, "--quiet") == 0) {
      options->quiet = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      options->json_path = argv[++i];
    } else if (std::strcmp(arg, "--plot") == 0) {
      options->plot_path = argv[++i];
    } else if (std::strcmp(arg, "--no-task") == 0) {
      options->no_task = true;
    } else if (std::strcmp(arg, "--serve") == 0) {
      options->serve = argv[++i];
      if (options->serve.empty()) {
        *error = "--serve needs a socket path";
        return -1;
      }
    } else if (std::strcmp(arg, "--app") == 0) {
      options->app_dir = argv[++i];
    } else if (std::strcmp(arg, "--args") == 0) {
      options->arguments = argv[++i];
    } else if (std::strcmp(arg, "--seconds") == 0) {
      const char* text = argv[++i];
      char* end = nullptr;
      options->seconds = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(options->seconds > 0)) {
        *error = std::string("--seconds needs a positive number, not '") + text + "'";
        return -1;
      }
    } else {
      *error = std::string("unknown option '") + arg + "'";
      return -1;
    }
  }
  if (options->no_task && options->serve.empty()) {
    *error = "--no-task needs --serve SOCKET: the task would have no kernel to reach";
    return -1;
  }
  return 0;
}

}  // namespace sb::sim
