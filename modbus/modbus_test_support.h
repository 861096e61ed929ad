// Test support for the bridge's whole-task tests: Debian's pymodbus server (modbus_test_server.py,
// run by the system's own interpreter) on loopback ports, an application folder built by
// ctbuild, the kernel of this process set up as the simulation host sets it up and served on a
// socket, the bridge on a thread of this process and the task program as a child process.
// Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modbus/bridge.h"
#include "modbus/bridge_status.h"
#include "modbus/modbus_config.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvservice/kernel_service.h"
#include "sim/sim_host.h"
#include "tools/ct_check.h"
#include "tools/ct_writer.h"
#include "tools/ctbuild.h"

extern char** environ;

namespace sb::modbus::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The interpreter Debian's python3-pymodbus is installed for: the system's own, which need not
// be the first python3 on PATH. Empty when it is missing or lacks pymodbus.
inline std::string system_python() {
  for (const char* candidate : {"/usr/bin/python3", "/bin/python3"}) {
    if (access(candidate, X_OK) != 0) continue;
    const std::string check = std::string(candidate) + " -c 'import pymodbus' >/dev/null 2>&1";
    if (std::system(check.c_str()) == 0) return candidate;
  }
  return "";
}

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                   const char* out, const char* err) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("MVKERNEL=", 0) != 0) variables.push_back(*e);
  }
  for (const std::string& v : extra_env) variables.push_back(v);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  return spawned == 0 ? pid : -1;
}

// The exit code of a child within `ms`, or -1 (and the child killed).
inline int await_exit(pid_t pid, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (Clock::now() < until) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

inline std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port that nothing listens on (taken from the system, then let go): a device that
// refuses every connection.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

class ModbusEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
    python_ = system_python();
    if (python_.empty()) {
      GTEST_SKIP() << "Debian's python3-pymodbus is not installed for /usr/bin/python3 "
                      "(apt-get install python3-pymodbus): the Modbus server tests are skipped";
    }
    saved_ = fs::current_path();
    dir_ = make_temp_directory();
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
    const fs::path demo = fs::path(SB_SOURCE_DIR) / "examples/demo";
    std::error_code ec;
    fs::create_directories("app/msg/en", ec);
    fs::create_directories("app/install", ec);
    for (const char* file : {"install/mvlang.lst", "msg/en/master.txt", "msg/en/tagrelay.txt"}) {
      fs::copy_file(demo / file, fs::path("app") / file, fs::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << file;
    }
    server_ = spawn({python_, SB_MODBUS_SERVER_SCRIPT, "serve", "--ports-file", "ports.txt",
                     "--seconds", "60"},
                    {}, "server_out.txt", "server_err.txt");
    ASSERT_GT(server_, 0);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists("ports.txt") && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream lines(file_text("ports.txt"));
    std::string name;
    int port = 0;
    while (lines >> name >> port) ports_[name] = port;
    ASSERT_GT(ports_["modbus"], 0) << file_text("server_err.txt");
    ports_["down"] = closed_port();
  }

  void TearDown() override {
    if (python_.empty() || !local_sockets_available()) return;
    stop_all();
    if (HasFailure()) {
      std::printf("--- the task's console:\n%s--- the bridge:\n%s", file_text("task_out.txt").c_str(),
                  status_lines(config_, status_).c_str());
    }
    if (server_ > 0) {
      kill(server_, SIGKILL);
      int status = 0;
      waitpid(server_, &status, 0);
    }
    mvk_reset();
    std::error_code ec;
    fs::current_path(saved_, ec);
    remove_directory(dir_);
  }

  // "{modbus}", "{busy}" ... in the description become the server's ports.
  std::string with_ports(std::string text) {
    for (const auto& [name, port] : ports_) {
      const std::string key = "{" + name + "}";
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), std::to_string(port));
      }
    }
    return text;
  }

  // Builds the application, sets the kernel up and serves it, starts the bridge here and the
  // task as its own process. False (with a failure added) when any step fails.
  bool start(const std::string& description) {
    {
      std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
      file << with_ports(description);
    }
    CtCheckInput layouts;
    load_catalogue_layouts("app", &layouts);
    CtbuildResult built;
    if (ctbuild("app", layouts.layout_bytes, &built) != 0) {
      ADD_FAILURE() << (built.errors.empty() ? "ctbuild failed" : built.errors[0]);
      return false;
    }
    std::string error;
    if (read_modbus_config_file("app/app.toml", &config_, &error) != 0) {
      ADD_FAILURE() << error;
      return false;
    }
    sim::SimOptions options;
    options.app_dir = "app";
    options.arguments = "-d2";
    if (sim::sim_prepare(options, "modbus-test", &error) != 0 ||
        service_start("k.sock", &error) != 0) {
      ADD_FAILURE() << error;
      return false;
    }
    served_ = true;
    bridge_ = std::thread([this] {
      std::string why;
      BridgeOptions bridge_options;
      bridge_code_ = bridge_run(config_, bridge_options, &stop_bridge_, &status_, &why);
    });
    task_ = spawn({SB_TAGRELAY_PROGRAM}, {"MVKERNEL=k.sock"}, "task_out.txt", "task_err.txt");
    if (task_ <= 0 || mvk_await_waiting("TAGRELAY", 10000) != 0) {
      ADD_FAILURE() << "the task did not come up: " << file_text("task_err.txt")
                    << file_text("task_out.txt");
      return false;
    }
    return true;
  }

  // Stops the task (its exit code), the bridge and the service.
  int stop_all() {
    int code = -1;
    if (task_ > 0) {
      mvk_request_stop("TAGRELAY");
      code = await_exit(task_, 10000);
      task_ = 0;
    }
    if (bridge_.joinable()) {
      stop_bridge_ = true;
      bridge_.join();
    }
    if (served_) {
      service_stop();
      served_ = false;
    }
    return code;
  }

  double number(const char* name) {
    TagRef ref{};
    double value = -12345;
    EXPECT_EQ(mvk_find_tag(name, &ref), 0) << name;
    mvk_read_number(ref, &value);
    return value;
  }
  void set(const char* name, double value, bool forced = true) {
    TagRef ref{};
    ASSERT_EQ(mvk_find_tag(name, &ref), 0) << name;
    mvk_write_number(ref, value, forced);
  }
  // Waits until the tag holds `value` (within 1e-6), at most `ms`.
  bool reaches(const char* name, double value, int ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (std::abs(number(name) - value) < 1e-6) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The device's values as pymodbus's own client reads them.
  std::string device(const char* table, int address, int count) {
    const std::string command = python_ + " " + SB_MODBUS_SERVER_SCRIPT + " read --port " +
                                std::to_string(ports_["modbus"]) + " --table " + table +
                                " --address " + std::to_string(address) + " --count " +
                                std::to_string(count) + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The device's values once they read `expected`, at most `ms` (writes reach it in their time).
  std::string device_reaches(const char* table, int address, int count, const std::string& expected,
                             int ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    do {
      got = device(table, address, count);
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < until);
    return got;
  }

  std::string python_;
  std::map<std::string, int> ports_;
  ModbusConfig config_;
  BridgeStatus status_;
  int bridge_code_ = -1;

 private:
  fs::path saved_;
  std::string dir_;
  pid_t server_ = 0;
  pid_t task_ = 0;
  bool served_ = false;
  std::atomic<bool> stop_bridge_{false};
  std::thread bridge_;
};

}  // namespace sb::modbus::testing
