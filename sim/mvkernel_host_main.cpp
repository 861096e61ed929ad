// mvkernel-host: the kernel stand-in alone, served on a local socket, for peers written by
// others and for the task started as its own process. With --app it holds the application's
// tags and the task's start-up information as the simulation host sets them up, but runs no
// task, no simulated peer and no operator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim_host.h"
#include "sim/sim_serve.h"

namespace {

const char USAGE[] =
    "usage: mvkernel-host --socket PATH [--app DIR] [--args TEXT] [--seconds S]\n"
    "\n"
    "Serves the kernel stand-in on a Unix-domain socket until Ctrl-C (or S seconds), then asks\n"
    "TAGRELAY to stop and ends. Clients name the socket in MVKERNEL.\n"
    "  --app DIR     define the application's tags and TAGRELAY's start-up information from\n"
    "                DIR (its object table and description), as tagrelay-sim does\n"
    "  --args TEXT   the task's argument text (default -d1)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string socket, app, arguments = "-d1";
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mvkernel-host: %s needs a value\n%s", arg.c_str(), USAGE);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--socket") {
      socket = value;
    } else if (arg == "--app") {
      app = value;
    } else if (arg == "--args") {
      arguments = value;
    } else if (arg == "--seconds") {
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(seconds > 0)) {
        std::fprintf(stderr, "mvkernel-host: --seconds needs a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "mvkernel-host: unknown option '%s'\n%s", arg.c_str(), USAGE);
      return 2;
    }
  }
  if (socket.empty()) {
    std::fprintf(stderr, "mvkernel-host: --socket PATH is needed\n%s", USAGE);
    return 2;
  }
  std::string error;
  if (!app.empty()) {
    sb::sim::SimOptions options;
    options.app_dir = app;
    options.arguments = arguments;
    if (sb::sim::sim_prepare(options, argv[0], &error) != 0) {
      std::fprintf(stderr, "mvkernel-host: %s\n", error.c_str());
      return 2;
    }
  }
  if (sb::sim::sim_serve_start(socket, &error) != 0) {
    std::fprintf(stderr, "mvkernel-host: %s\n", error.c_str());
    return 2;
  }
  std::printf("mvkernel-host: serving the kernel at %s\n", socket.c_str());
  std::fflush(stdout);
  return sb::sim::sim_serve_without_task(seconds);
}
