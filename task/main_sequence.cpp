#include "task/main_sequence.h"

#include <cstring>

#include "convert/date_time.h"
#include "dispatch/change_cycle.h"
#include "loading/config_loading.h"
#include "platform/fs/process_exit.h"
#include "runtime/catalogue.h"
#include "runtime/cycle_failures.h"
#include "runtime/debug_log.h"
#include "runtime/pause.h"
#include "runtime/status.h"
#include "runtime/task_context.h"
#include "runtime/task_stop.h"
#include "task/registration.h"

namespace sb {
namespace {

template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

}  // namespace

void task_start() {
  // 1. Identity.
  set_text(g_task.kernel.task_name, TASK_NAME);
  set_text(g_task.kernel.title, TASK_TITLE);
  g_task.version = TASK_VERSION;

  // 2. A task the kernel does not take ends at once: nothing posted, nothing else run.
  if (register_task() != REGISTER_OK) process_exit(EXIT_FATAL);

  // 3. Catalogue first, so that every later status message and log line finds its text.
  setup_catalogue(g_task);

  // 4-5.
  post_status("START", STATUS_STARTING);
  pause_ms(100);

  // 6-7. Date and time layouts and text format; the configuration takes the byte length of
  // time-record items from the layouts.
  if (setup_time_layouts() != 0) {
    post_status("TIMER_CONV", STATUS_STOPPED);
    stop_task(EXIT_FATAL);
  }
  setup_date_time_format();

  // 8-9. The configuration: every failure in there is fatal and ends the task.
  load_configuration();
  debug_log("DBG_CTLOAD", 1);

  // 10.
  post_status("RUN", STATUS_RUNNING);
}

void task_main() {
  task_start();
  // Main loop: a failed cycle is reported, never fatal; one that keeps failing is paced.
  do {
    note_cycle_result(wait_changes());
  } while (!stop_requested());
  stop_task(EXIT_STOPPED);
}

}  // namespace sb
