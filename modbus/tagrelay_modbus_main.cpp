// tagrelay-modbus: the Modbus I/O server beside the task, over the kernel service.
//
//   tagrelay-modbus [--app DIR] [--seconds S] [--status-s N] [--json FILE] [--quiet]
//   (read through tools/cli_args.h: --opt=value, --help, --version, one error line)
//
// Reads the [[modbus]] blocks of DIR/app.toml (default the working directory), registers with
// the kernel named by MVKERNEL and serves until Ctrl-C, a stop request for its task name,
// S seconds, or the loss of the service. The status goes to the console every N seconds
// (default 5; 0: only at the end) and, with --json, to FILE (rewritten each time).
// Exit codes: 0 after a stop, 1 the kernel refused it or went away, 2 a bad command line or
// description.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modbus/bridge.h"
#include "modbus/bridge_status.h"
#include "modbus/modbus_config.h"
#include "tools/cli_args.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop = true; }

constexpr char USAGE[] =
    "usage: tagrelay-modbus [--app DIR] [--seconds S] [--status-s N] [--json FILE] [--quiet]\n"
    "       tagrelay-modbus --help | --version\n"
    "\n"
    "Serves the [[modbus]] blocks of DIR/app.toml as I/O-server mailboxes, over the kernel\n"
    "service that MVKERNEL names (tagrelay-sim --serve SOCKET or mvkernel-host --socket SOCKET).\n"
    "  --app DIR       the application folder (default: the working directory)\n"
    "  --seconds S     end after S seconds (default 0: until Ctrl-C, a stop of its task or the\n"
    "                  loss of the service)\n"
    "  --status-s N    the status on the console every N seconds (default 5; 0: at the end only)\n"
    "  --json FILE     the status as JSON, FILE rewritten each time\n"
    "  --quiet         no console lines\n"
    "Exit codes: 0 after a stop, 1 the kernel refused it or went away, 2 a wrong command line\n"
    "or description.\n";

// A number of `option` from low to high: "" or the reason.
std::string number(const std::string& option, const std::string& text, double low, double high,
                   double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (!text.empty() && *end == '\0' && v >= low && v <= high) {
    *out = v;
    return "";
  }
  char range[64];
  std::snprintf(range, sizeof range, "%g to %g", low, high);
  return "--" + option + " needs a number from " + range + ", not '" + sb::cli_shown(text) + "'";
}

void write_json(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "tagrelay-modbus: cannot write %s\n", fresh.c_str());
      return;
    }
  }
  std::rename(fresh.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  enum { APP = 1, JSON, SECONDS, STATUS_S, QUIET };
  const std::vector<sb::CliOption> table = {{"app", 0, true, APP},
                                            {"json", 0, true, JSON},
                                            {"seconds", 0, true, SECONDS},
                                            {"status-s", 0, true, STATUS_S},
                                            {"quiet", 0, false, QUIET}};
  sb::CliArgs args;
  std::string problem;
  if (sb::cli_parse(argc, argv, table, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "tagrelay-modbus", problem);
  }
  if (args.help || args.version) {
    std::fputs(args.help ? USAGE : sb::cli_version_line("tagrelay-modbus").c_str(), stdout);
    return 0;
  }
  if (!args.operands.empty()) {
    return sb::cli_usage_error(stderr, "tagrelay-modbus",
                               "no operands are taken, not '" + sb::cli_shown(args.operands[0]) +
                                   "' (the folder is --app DIR)");
  }
  std::string app = ".", json;
  double seconds = 0, status_s = 5;
  bool quiet = false;
  for (const sb::CliFound& found : args.options) {
    if (found.id == APP) app = found.value;
    if (found.id == JSON) json = found.value;
    if (found.id == QUIET) quiet = true;
    if (found.id == SECONDS) problem = number("seconds", found.value, 0, 1e9, &seconds);
    if (found.id == STATUS_S) problem = number("status-s", found.value, 0, 86400, &status_s);
    if (!problem.empty()) return sb::cli_usage_error(stderr, "tagrelay-modbus", problem);
  }
  const char* socket = std::getenv("MVKERNEL");
  if (socket == nullptr || *socket == '\0') {
    return sb::cli_usage_error(stderr, "tagrelay-modbus",
                               "MVKERNEL names no kernel service (the socket of tagrelay-sim "
                               "--serve or mvkernel-host)");
  }
  sb::modbus::ModbusConfig config;
  std::string error;
  if (sb::modbus::read_modbus_config_file(app + "/app.toml", &config, &error) != 0) {
    std::fprintf(stderr, "tagrelay-modbus: %s\n", error.c_str());
    return 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  sb::modbus::BridgeOptions options;
  options.seconds = seconds;
  options.status_ms = static_cast<int>(status_s * 1000);
  options.on_status = [&](const sb::modbus::BridgeStatus& status) {
    if (!quiet) std::fputs(sb::modbus::status_lines(config, status).c_str(), stdout);
    std::fflush(stdout);
    if (!json.empty()) write_json(json, sb::modbus::status_json(config, status));
  };
  if (!quiet) {
    std::printf("tagrelay-modbus: %zu blocks on %zu devices, task %s, kernel %s\n",
                config.blocks.size(), config.devices.size(), config.task_name.c_str(), socket);
    std::fflush(stdout);
  }
  sb::modbus::BridgeStatus status;
  const int code = sb::modbus::bridge_run(config, options, &g_stop, &status, &error);
  if (code != 0) {
    std::fprintf(stderr, "tagrelay-modbus: %s\n", error.c_str());
    return 1;
  }
  options.on_status(status);
  return 0;
}
