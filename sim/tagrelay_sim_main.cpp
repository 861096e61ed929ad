// tagrelay-sim: runs TAGRELAY beside the kernel stand-in, in one process, with the simulated
// peers, consumers and timeline of the application's description.
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "sim/sim_options.h"
#include "tools/cli_args.h"
#include "sim/sim_run.h"

int main(int argc, char** argv) {
  // Each line and each redraw of the live view to a Windows console as one write: byte by byte
  // they held the task up under Wine until the demo missed its expectations. What is written to
  // stdout is flushed by its writer, or below.
  sb::console_buffer_output(stdout);
  sb::sim::SimOptions options;
  std::string error;
  if (sb::sim::parse_sim_options(argc, argv, &options, &error) != 0) {
    return sb::cli_usage_error(stderr, "tagrelay-sim", error);
  }
  if (options.version) {
    std::fputs(sb::cli_version_line("tagrelay-sim").c_str(), stdout);
    return 0;
  }
  if (options.help) {
    std::fputs(sb::sim::SIM_USAGE, stdout);
    return 0;
  }
  sb::sim::SimRunResult result;
  const int code = sb::sim::sim_run(options, argv[0], stdout, &result, &error);
  std::fflush(stdout);  // before the errors on stderr, in the order they came
  if (!error.empty()) std::fprintf(stderr, "tagrelay-sim: %s\n", error.c_str());
  for (const std::string& path : result.unwritten) {
    std::fprintf(stderr, "tagrelay-sim: %s cannot be written\n", path.c_str());
  }
  std::fflush(nullptr);
  return code;
}
