#include "task/registration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console/console.h"
#include "platform/fs/environment.h"
#include "runtime/debug_log.h"
#include "runtime/tag_kind.h"
#include "runtime/task_context.h"

namespace sb {
namespace {

// The task's own date and time conversions use no time zone, but the runtime's clock does:
// without TZ it falls back to GMT, as the platform's tasks always have.
void settle_time_zone() {
  env_set_default("TZ", "GMT0");
  env_apply_time_zone();
}

void read_environment_text(const char* name, char* field, int size) {
  field[0] = '\0';
  if (MV_GETENV(name, field, size) != 0) field[0] = '\0';
  field[size - 1] = '\0';
}

}  // namespace

int32_t parse_ls_number(const char* arguments) {
  const char* at = std::strstr(arguments, "-LS");
  if (at == nullptr) return 0;
  const char* p = at + 3;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;  // saturate; the sign decides below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t parse_reply_timeout_ms(const char* arguments) {
  const char* at = std::strstr(arguments, "-T");
  if (at == nullptr) return REPLY_TIMEOUT_DEFAULT_MS;
  const char* p = at + 2;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return REPLY_TIMEOUT_DEFAULT_MS;
  uint64_t ms = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    ms = ms * 10 + uint64_t(*p - '0') * 1000;
    if (ms > REPLY_TIMEOUT_MAX_MS) ms = uint64_t{REPLY_TIMEOUT_MAX_MS} + 1;  // saturate
  }
  if (*p == '.') {
    uint64_t scale = 100;
    for (++p; std::isdigit(static_cast<unsigned char>(*p)) && scale > 0; ++p, scale /= 10) {
      ms += uint64_t(*p - '0') * scale;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(ms, REPLY_TIMEOUT_MAX_MS));
}

void terminate_startup_texts(KernelBlock& block) {
  block.app_dir[sizeof block.app_dir - 1] = '\0';
  block.bin_dir[sizeof block.bin_dir - 1] = '\0';
  block.arguments[sizeof block.arguments - 1] = '\0';
}

int take_startup_info(TaskContext& task) {
  if (MV_GET_TASK_INFO(task.task_id, &task.kernel) < 0) return REGISTER_NO_INFO;
  // Terminated here, once: every later reader may take them as texts.
  terminate_startup_texts(task.kernel);
  const int kind = tag_kind(task.kernel.status_tag);
  task.status_kind = static_cast<int16_t>(kind >= 0 ? kind : -1);
  return REGISTER_OK;
}

int register_task() {
  TaskContext& task = g_task;
  KernelBlock& block = task.kernel;

  // 1-3. Time zone, unset references, the three environment texts.
  settle_time_zone();
  block.first_tag.table = TAGREF_UNSET;
  block.status_tag.table = TAGREF_UNSET;
  block.message_tag.table = TAGREF_UNSET;
  read_environment_text("MVUSER", block.mvuser, sizeof block.mvuser);
  read_environment_text("MVDOMAIN", block.mvdomain, sizeof block.mvdomain);
  read_environment_text("MVNAME", block.mvname, sizeof block.mvname);

  // 4-6. Register; the kernel's refusal is final and silent.
  task.task_id = MV_REGISTER(block.task_name, block.title, block.mvname, block.mvdomain,
                             block.mvuser);
  if (task.task_id < 0) return REGISTER_REFUSED;
  task.wait_outcome = 0;
  if (take_startup_info(task) != REGISTER_OK) return REGISTER_NO_INFO;

  // 7-9.
  task.ls_number = parse_ls_number(block.arguments);
  task.reply_timeout_ms = parse_reply_timeout_ms(block.arguments);
  open_log();
  print_banner();
  return REGISTER_OK;
}

void print_banner() {
  const TaskContext& task = g_task;
  console_write("\n");
  // These formats are used as they stand: the catalogue is loaded only after registration.
  debug_log("START of %s: %s Version %d.%d\n\n", 1, task.kernel.task_name, task.kernel.title,
            task.version >> 8, task.version & 0xFF);
  debug_log("\r MVDOMAIN\t<%s>\n MVNAME\t\t<%s>\n MVUSER\t\t<%s>\n MVAPP\t\t<%s>\n MVBIN\t\t<%s>\n", 1,
            task.kernel.mvdomain, task.kernel.mvname, task.kernel.mvuser, task.kernel.app_dir,
            task.kernel.bin_dir);
}

}  // namespace sb
