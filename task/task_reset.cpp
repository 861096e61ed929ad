#include "task/task_reset.h"

#include "config/station_table.h"
#include "convert/date_time_text.h"
#include "convert/time_layout.h"
#include "dispatch/watch_table.h"
#include "exchange/mailbox.h"
#include "loading/config_loading.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue.h"
#include "runtime/cycle_failures.h"
#include "runtime/task_context.h"

namespace sb {

void reset_task_state() {
  // Users of memory first, then the memory seam's counters, so that the releases of the
  // resets are not counted against the next run.
  reset_task_context();
  reset_cycle_failures();
  reset_catalogue();
  reset_time_layouts();
  reset_date_time_format();
  reset_watch_table();
  reset_exchange_state();
  release_loaded_configuration();  // the plans, before the records they belong to
  reset_records();
  mem_reset_counters();
}

}  // namespace sb
