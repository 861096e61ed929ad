// tagrelay-modbus: the Modbus I/O server beside the task, over the kernel service.
//
//   tagrelay-modbus [--app DIR] [--seconds S] [--status-s N] [--json FILE] [--quiet]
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

#include "modbus/bridge.h"
#include "modbus/bridge_status.h"
#include "modbus/modbus_config.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop = true; }

int usage(const char* why) {
  std::fprintf(stderr,
               "tagrelay-modbus: %s\n"
               "usage: tagrelay-modbus [--app DIR] [--seconds S] [--status-s N] [--json FILE] "
               "[--quiet]\n",
               why);
  return 2;
}

bool number(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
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
  std::string app = ".", json;
  double seconds = 0, status_s = 5;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--app" && has_value) {
      app = argv[++i];
    } else if (arg == "--json" && has_value) {
      json = argv[++i];
    } else if (arg == "--seconds" && has_value) {
      if (!number(argv[++i], 0, 1e9, &seconds)) return usage("--seconds takes 0..1e9");
    } else if (arg == "--status-s" && has_value) {
      if (!number(argv[++i], 0, 86400, &status_s)) return usage("--status-s takes 0..86400");
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return usage(("unknown or incomplete option '" + arg + "'").c_str());
    }
  }
  const char* socket = std::getenv("MVKERNEL");
  if (socket == nullptr || *socket == '\0') {
    return usage("MVKERNEL names no kernel service (the socket of tagrelay-sim --serve or "
                 "mvkernel-host)");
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
