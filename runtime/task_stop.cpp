#include "runtime/task_stop.h"

#include <cstdio>

#include "platform/fs/process_exit.h"
#include "runtime/debug_log.h"
#include "runtime/pause.h"
#include "runtime/status.h"
#include "runtime/task_context.h"

namespace sb {

void stop_task(int exit_code) {
  // 1-2. A fatal stop leaves the error's text in the message tag; the pause lets a watcher see
  // the error's status number before it drops to 0.
  if (exit_code == EXIT_STOPPED) {
    post_status("STOP", STATUS_STOPPED);
  } else {
    pause_ms(1000);
    write_status_number(STATUS_STOPPED);
  }
  // 3-5.
  MV_EXIT(g_task.task_id);
  close_log();
  std::fflush(nullptr);
  process_exit(exit_code);
}

bool stop_requested() {
  if (g_task.wait_outcome == 1) return true;
  if (MV_TEST_TERM(g_task.task_id) == 1) return true;
  g_task.wait_outcome = 0;
  return false;
}

}  // namespace sb
