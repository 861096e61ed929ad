#include "task/main_sequence.h"

#include <cstring>

#include "dispatch/change_cycle.h"
#include "platform/fs/process_exit.h"
#include "task/pause.h"
#include "task/registration.h"
#include "task/status.h"
#include "task/task_context.h"
#include "task/task_stop.h"

namespace sb {
namespace {

template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

}  // namespace

void task_main() {
  // 1. Identity.
  set_text(g_task.kernel.task_name, TASK_NAME);
  set_text(g_task.kernel.title, TASK_TITLE);
  g_task.version = TASK_VERSION;

  // 2. A task the kernel does not take ends at once: nothing posted, nothing else run.
  if (register_task() != REGISTER_OK) process_exit(EXIT_FATAL);

  // 4-5.
  post_status("START", STATUS_STARTING);
  pause_ms(100);

  // 10.
  post_status("RUN", STATUS_RUNNING);

  // Main loop: a failed cycle is reported, never fatal.
  do {
    const int result = wait_changes();
    if (result != 0) post_status("MV_CHG_WAIT", STATUS_FAILED, result);
  } while (!stop_requested());
  stop_task(EXIT_STOPPED);
}

}  // namespace sb
