// mvkernel-host: the kernel stand-in alone, served on a local socket, for peers written by
// others and for the task started as its own process. With --app it holds the application's
// tags and the task's start-up information as the simulation host sets them up, but runs no
// task, no simulated peer and no operator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_host.h"
#include "sim/sim_serve.h"
#include "tools/cli_args.h"

namespace {

// The default that this text gives for --args is set separately, as the starting value of
// arguments in main, so the two must change together.
const char USAGE[] =
    "usage: mvkernel-host --socket PATH [--app DIR] [--args TEXT] [--seconds S]\n"
    "\n"
    "Serves the kernel stand-in on a Unix-domain socket until Ctrl-C (or S seconds), then asks\n"
    "TAGRELAY to stop and ends. Clients name the socket in MVKERNEL.\n"
    "  --app DIR     define the application's tags and TAGRELAY's start-up information from\n"
    "                DIR (its object table and description), as tagrelay-sim does\n"
    "  --args TEXT   the task's argument text (default -d1)\n"
    "  --seconds S   end after S seconds (default: on Ctrl-C)\n"
    "  --help, -h    this text\n"
    "  --version     the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n";

}  // namespace

// Ends with 0 after --help or --version, with 2 when the set-up or the socket fails, and after
// serving with what the serving call returns. The set-up runs before the socket opens, so a client
// cannot connect before the application's tags are defined.
int main(int argc, char** argv) {
  enum { SOCKET = 1, APP, ARGS, SECONDS };
  const std::vector<sb::CliOption> table = {{"socket", 0, true, SOCKET},
                                            {"app", 0, true, APP},
                                            {"args", 0, true, ARGS},
                                            {"seconds", 0, true, SECONDS}};
  sb::CliArgs args;
  std::string problem;
  if (sb::cli_parse(argc, argv, table, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "mvkernel-host", problem);
  }
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(sb::cli_version_line("mvkernel-host").c_str(), stdout);
    return 0;
  }
  if (!args.operands.empty()) {
    return sb::cli_usage_error(stderr, "mvkernel-host",
                               "no operands are taken, not '" + sb::cli_shown(args.operands[0]) +
                                   "'");
  }
  std::string socket, app, arguments = "-d1";
  // Zero means no time limit. The check below refuses a zero from the user, so it stays zero only
  // when --seconds is absent.
  double seconds = 0;
  for (const sb::CliFound& found : args.options) {
    if (found.id == SOCKET) socket = found.value;
    if (found.id == APP) app = found.value;
    if (found.id == ARGS) arguments = found.value;
    if (found.id == SECONDS) {
      char* end = nullptr;
      seconds = std::strtod(found.value.c_str(), &end);
      // "5s" stops the conversion at the s and is refused. Empty text would leave end on the
      // terminator, hence its own test. The negated comparison also refuses NaN, which seconds <=
      // 0 would let through.
      if (found.value.empty() || *end != '\0' || !(seconds > 0)) {
        return sb::cli_usage_error(stderr, "mvkernel-host",
                                   "--seconds needs a positive number, not '" +
                                       sb::cli_shown(found.value) + "'");
      }
    }
  }
  if (socket.empty()) return sb::cli_usage_error(stderr, "mvkernel-host", "--socket PATH is needed");
  std::string error;
  // The argument text is used only in this branch, so --args has an effect only together with
  // --app.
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
  // Standard output to a pipe or file is buffered in full, so without the flush a parent process
  // waiting for this line would not see it while the host serves.
  std::fflush(stdout);
  return sb::sim::sim_serve_without_task(seconds);
}
