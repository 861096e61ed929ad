// tagrelay-sim: runs TAGRELAY beside the kernel stand-in, in one process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/fs/process_exit.h"
#include "sim/sim_host.h"
#include "sim/sim_peers.h"
#include "sim/sim_serve.h"
#include "task/main_sequence.h"

namespace {

// The task ends through the process end: report its tags, then end with its exit code.
[[noreturn]] void report_and_exit(int exit_code) {
  sb::sim::sim_serve_stop();  // clients see the service go; the socket file goes
  sb::console_write(sb::sim::sim_final_report());
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  sb::sim::SimOptions options;
  std::string error;
  if (sb::sim::parse_sim_options(argc, argv, &options, &error) != 0) {
    std::fprintf(stderr, "tagrelay-sim: %s\n%s", error.c_str(), sb::sim::SIM_USAGE);
    return 2;
  }
  if (options.help) {
    std::fputs(sb::sim::SIM_USAGE, stdout);
    return 0;
  }
  if (sb::sim::sim_prepare(options, argv[0], &error) != 0) {
    std::fprintf(stderr, "tagrelay-sim: %s\n", error.c_str());
    return 2;
  }
  if (!sb::sim::g_sim.defaulted.empty()) {
    std::string line = "tagrelay-sim: launcher defaults set:";
    for (const std::string& variable : sb::sim::g_sim.defaulted) line += " " + variable;
    std::puts(line.c_str());
  }
  for (const std::string& note : sb::sim::g_sim.notes)
    std::printf("tagrelay-sim: %s\n", note.c_str());

  // Peers and the operator act through the kernel from threads of their own.
  static std::vector<sb::sim::Peer> peers;
  std::vector<sb::sim::PeerConfig> configs;
  if (sb::sim::g_sim.app.described &&
      sb::sim::describe_peers(sb::sim::g_sim.app_dir + "/app.toml", sb::sim::g_sim.app, &configs,
                              &error) != 0) {
    std::fprintf(stderr, "tagrelay-sim: %s\n", error.c_str());
    return 2;
  }
  for (const sb::sim::PeerConfig& config : configs) {
    peers.emplace_back();
    sb::sim::peer_init(&peers.back(), config);
    if (sb::sim::peer_register(&peers.back()) != 0) {
      std::fprintf(stderr, "tagrelay-sim: the kernel refused peer %s\n", config.task_name.c_str());
      return 2;
    }
  }
  if (!sb::sim::g_sim.options.serve.empty() &&
      sb::sim::sim_serve_start(sb::sim::g_sim.options.serve, &error) != 0) {
    std::fprintf(stderr, "tagrelay-sim: %s\n", error.c_str());
    return 2;
  }
  sb::sim::peers_start(&peers, 250);
  sb::sim::operator_start(sb::sim::operator_plan(sb::sim::g_sim.app), 1000);
  std::fflush(stdout);

  if (sb::sim::g_sim.options.no_task) {
    std::printf("tagrelay-sim: serving the kernel at %s; start the task with MVKERNEL=%s\n",
                sb::sim::g_sim.options.serve.c_str(), sb::sim::g_sim.options.serve.c_str());
    std::fflush(stdout);
    const int code = sb::sim::sim_serve_without_task(sb::sim::g_sim.options.seconds);
    sb::console_write(sb::sim::sim_final_report());
    std::fflush(nullptr);
    std::_Exit(code);  // peers' and the operator's threads end with the process
  }
  sb::set_process_exit_handler(report_and_exit);
  sb::sim::sim_start_stop_timer();
  sb::task_main();
}
