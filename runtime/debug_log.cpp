#include "runtime/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/console/console.h"
#include "platform/fs/environment.h"
#include "platform/fs/native_path.h"
#include "runtime/catalogue.h"
#include "runtime/task_context.h"

namespace sb {
namespace {

// The level given by the character after an option: 1..9 as written, anything else 1.
int8_t option_level(const char* option_at) {
  const char c = option_at[2];
  return static_cast<int8_t>(c >= '1' && c <= '9' ? c - '0' : 1);
}

// "MM/DD/YY" and "HH:MM:SS" of the local clock now.
void format_clock(char (&date)[32], char (&time_of_day)[32]) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  env_local_time(now, &local);
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100);
  std::snprintf(time_of_day, sizeof time_of_day, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                local.tm_sec);
}

bool admits(int8_t output_level, int level) {
  if (output_level == 0) return false;
  return g_task.exact_level ? output_level == level : output_level >= level;
}

}  // namespace

int open_log() {
  TaskContext& task = g_task;
  const char* args = task.kernel.arguments;

  // 1-2. Console level and exact-level flag: the first occurrence of each option counts.
  const char* d = std::strstr(args, "-d");
  task.console_level = d != nullptr ? option_level(d) : 0;
  task.exact_level = std::strstr(args, "-x") != nullptr ? 1 : 0;

  // 3. Log file.
  const char* l = std::strstr(args, "-l");
  task.file_level = 0;
  task.log_path[0] = '\0';
  if (l == nullptr) return 0;

  // 3.1 <MVAPP>/<MVNAME>/<MVDOMAIN>/<MVUSER>/log/<task>.log, creating each level below the
  // application directory. An empty application directory is the working directory, as the
  // catalogue takes it, never the root of the file system. A path that would not fit the
  // 127-character field is not opened: a cut path would name some other file. The field keeps
  // the cut text for diagnostics.
  const char* levels[] = {task.kernel.mvname, task.kernel.mvdomain, task.kernel.mvuser, "log"};
  std::string path = task.kernel.app_dir[0] != '\0' ? task.kernel.app_dir : ".";
  std::string full = path;
  for (const char* level : levels) full.append("/").append(level);
  full.append("/").append(task.kernel.task_name).append(".log");
  const std::size_t kept = std::min(full.size(), sizeof task.log_path - 1);
  std::memcpy(task.log_path, full.data(), kept);
  task.log_path[kept] = '\0';
  if (full.size() > sizeof task.log_path - 1) return -1;

  for (const char* level : levels) {
    path.append("/").append(level);
    fs_make_directory(path);  // exists already, or cannot be made: the open below tells
  }

  // 3.2-3.3 File level, then the file itself, emptied.
  const int8_t file_level = option_level(l);
  task.log_file = fs_open(task.log_path, "wb");
  if (task.log_file == nullptr) return -1;
  task.file_level = file_level;
  return 0;
}

namespace {

// Writes the finished text to the outputs chosen for `level`.
int write_line(const char* text, bool to_console, bool to_file) {
  TaskContext& task = g_task;
  char date[32];
  char time_of_day[32];
  format_clock(date, time_of_day);

  if (to_console) {
    std::string line = std::string(date) + ' ' + time_of_day + ' ' + text + '\n';
    console_write(line);
  }
  if (to_file) {
    // The stream's error flag too: Windows' C runtime can report a failed write as done.
    const bool written = std::fprintf(task.log_file, "%s %s %s\r\n", date, time_of_day, text) > 0 &&
                         std::fflush(task.log_file) == 0 && std::ferror(task.log_file) == 0;
    if (!written) {
      close_log();
      return -1;
    }
  }
  return 0;
}

// Which outputs admit `level`; false for both while the task is not registered.
bool choose_outputs(int level, bool* to_console, bool* to_file) {
  const TaskContext& task = g_task;
  if (task.task_id < 0) return false;
  *to_console = admits(task.console_level, level);
  *to_file = task.log_file != nullptr && admits(task.file_level, level);
  return *to_console || *to_file;
}

}  // namespace

int debug_log_checked(const char* format_key, int level, const char* signature, ...) {
  bool to_console = false;
  bool to_file = false;
  if (!choose_outputs(level, &to_console, &to_file)) return -1;

  // Cut at LOG_TEXT_MAX characters, always terminated.
  char text[LOG_TEXT_MAX + 1];
  std::va_list args;
  va_start(args, signature);
  format_message(text, sizeof text, format_key, lookup_text(format_key), signature, args);
  va_end(args);
  return write_line(text, to_console, to_file);
}

int debug_log_text(int level, const char* text) {
  bool to_console = false;
  bool to_file = false;
  if (!choose_outputs(level, &to_console, &to_file)) return -1;
  return write_line(text != nullptr ? text : "", to_console, to_file);
}

void close_log() {
  if (g_task.log_file != nullptr) std::fclose(g_task.log_file);
  g_task.log_file = nullptr;
  g_task.file_level = 0;
}

}  // namespace sb
