#include "runtime/task_context.h"

#include <cstring>

#include "runtime/debug_log.h"
#include "runtime/tag_kind.h"

namespace sb {
namespace {
// Not registered until the kernel gives an id, so nothing is posted or logged before it.
TaskContext fresh_context() {
  TaskContext task{};
  task.task_id = -1;
  task.status_kind = -1;
  return task;
}
}  // namespace

TaskContext g_task = fresh_context();

void reset_task_context() {
  close_log();
  forget_tag_kinds();
  g_task = fresh_context();
}

}  // namespace sb
