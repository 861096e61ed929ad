/*
 * Wraps the kernel service's start and stop for the host, and holds the wait of a host with no
 * task: a signal or the deadline ends it, the stop request goes out, and the service is closed
 * last, so a task connected from elsewhere can still reach the kernel while it leaves.
 */
#include "sim/sim_serve.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvservice/kernel_service.h"
#include "runtime/task_context.h"
#include "sim/sim_host.h"

namespace sb::sim {
namespace {

volatile std::sig_atomic_t g_serve_interrupted = 0;
void on_serve_interrupt(int) {
  g_serve_interrupted = 1;
}

}  // namespace

int sim_serve_start(const std::string& path, std::string* error) {
  return service_start(path, error);
}

int sim_serve_without_task(double seconds) {
  g_serve_interrupted = 0;
  std::signal(SIGINT, on_serve_interrupt);
  std::signal(SIGTERM, on_serve_interrupt);
  std::chrono::steady_clock::time_point deadline{};
  const bool bounded = sim_stop_deadline(seconds, std::chrono::steady_clock::now(), &deadline);
  // A signal cannot notify a condition variable safely: the flag is looked at every 20 ms.
  while (!g_serve_interrupted && (!bounded || std::chrono::steady_clock::now() < deadline)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mvk_request_stop(TASK_NAME);
  const auto leave_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ends as soon as the name has no id, so a run without such a task does not spend the five
  // seconds.
  while (mvk_task_id(TASK_NAME) >= 0 && std::chrono::steady_clock::now() < leave_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  service_stop();
  return 0;
}

bool sim_serve_interrupted() { return g_serve_interrupted != 0; }

void sim_serve_stop() {
  service_stop();
}

}  // namespace sb::sim
