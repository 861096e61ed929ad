#include "runtime/debug_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// The log file's size and its rotation.
struct LogFileState {
  LogRotation rotation = LOG_ROTATION_DEFAULT;
  uint64_t written = 0;   // bytes in the current file
  bool failing = false;   // the last rotation failed (said once)
  uint64_t retry_at = 0;  // while failing: the size at which it is tried again
  bool rotating = false;  // a report written during a rotation does not rotate
};
LogFileState g_log_file;

}  // namespace

int parse_log_rotation(const char* arguments, LogRotation* rotation) {
  *rotation = LOG_ROTATION_DEFAULT;
  const char* at = std::strstr(arguments, "+LOG");
  if (at == nullptr) return 0;
  const char* p = at + 4;
  if (*p++ != '=') return -1;
  auto number = [&p](uint64_t* value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    *value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      *value = *value * 10 + static_cast<uint64_t>(*p - '0');
      if (*value > (uint64_t{1} << 40)) return false;
    }
    return true;
  };
  uint64_t size = 0;
  if (!number(&size)) return -1;
  if (*p == 'K' || *p == 'k') {
    size <<= 10;
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    size <<= 20;
    ++p;
  }
  uint64_t files = static_cast<uint64_t>(LOG_ROTATION_DEFAULT.files);
  if (*p == ',') {
    ++p;
    if (!number(&files)) return -1;
  }
  if (*p != '\0' && *p != ' ') return -1;
  if (size != 0 && size < LOG_ROTATION_SIZE_MIN) return -1;
  if (files < 1 || files > static_cast<uint64_t>(LOG_ROTATION_FILES_MAX)) return -1;
  *rotation = LogRotation{size, static_cast<int>(files)};
  return 0;
}

LogRotation log_rotation() {
  return g_log_file.rotation;
}

int open_log() {
  TaskContext& task = g_task;
  const char* args = task.kernel.arguments;
  g_log_file = LogFileState{};
  const bool rotation_read = parse_log_rotation(args, &g_log_file.rotation) == 0;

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
  if (!rotation_read) {
    // Said as it stands: the catalogue is loaded after registration.
    const char* option = std::strstr(args, "+LOG");
    const std::size_t length = std::strcspn(option, " ");
    const std::string text(option, std::min<std::size_t>(length, 40));
    debug_log("Log option %s not understood: the log file rotates at %llu bytes, %d files kept",
              1, text.c_str(), static_cast<unsigned long long>(g_log_file.rotation.size),
              g_log_file.rotation.files);
  }
  return 0;
}

namespace {

// The name of the n-th older file: "<log path>.n".
std::string older_name(int n) {
  return native_path(std::string(g_task.log_path) + "." + std::to_string(n));
}

bool exists(const std::string& native) {
  std::FILE* f = std::fopen(native.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Moves the log file aside (TAGRELAY.log to .1, .1 to .2, ..., the oldest dropped) and starts
// an empty one; with one file kept, starts it afresh. The file is closed first: an open file
// cannot be renamed on every host. On a failure the same file is opened again to append, so
// the log goes on; true when rotated.
bool rotate(std::string* failed, std::string* why) {
  TaskContext& task = g_task;
  const std::string current = native_path(task.log_path);
  std::fclose(task.log_file);
  task.log_file = nullptr;
  bool moved = true;
  auto fail = [&](const std::string& name) {
    *failed = name;
    *why = std::strerror(errno);
    moved = false;
  };
  const int files = g_log_file.rotation.files;
  if (files > 1) {
    const std::string oldest = older_name(files - 1);
    if (exists(oldest) && std::remove(oldest.c_str()) != 0) fail(oldest);
    for (int n = files - 2; moved && n >= 1; --n) {
      const std::string from = older_name(n);
      if (exists(from) && std::rename(from.c_str(), older_name(n + 1).c_str()) != 0) fail(from);
    }
    if (moved && std::rename(current.c_str(), older_name(1).c_str()) != 0) fail(current);
  }
  task.log_file = std::fopen(current.c_str(), moved ? "wb" : "ab");
  if (task.log_file == nullptr) {
    // Neither a new file nor the old one: file output ends, as after a failed write.
    close_log();
    if (moved) {
      *failed = current;
      *why = std::strerror(errno);
    }
    return false;
  }
  g_log_file.written = moved ? 0 : g_log_file.written;
  return moved;
}

// Before a file line of `length` bytes: rotates when the line would take the file past its
// size (a file that holds nothing yet takes any line), or, while rotation fails, when the file
// has grown by another eighth of its size.
void rotate_if_due(std::size_t length) {
  LogFileState& log = g_log_file;
  const uint64_t size = log.rotation.size;
  if (size == 0 || log.rotating || log.written == 0 || log.written + length <= size) return;
  if (log.failing && log.written < log.retry_at) return;
  log.rotating = true;
  std::string failed, why;
  const bool rotated = rotate(&failed, &why);
  if (rotated && log.failing) {
    log.failing = false;
    debug_log("DBG_LOGROTATE_OK", 1, g_task.log_path);  // written without rotating again
  } else if (!rotated) {
    if (!log.failing) debug_log("DBG_LOGROTATE", 1, failed.c_str(), why.c_str());
    log.failing = true;
    log.retry_at = log.written + size / 8;
  }
  log.rotating = false;
}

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
    const std::string line = std::string(date) + ' ' + time_of_day + ' ' + text + "\r\n";
    rotate_if_due(line.size());
    if (task.log_file == nullptr) return -1;  // the rotation could not keep a file open
    // The stream's error flag too: Windows' C runtime can report a failed write as done.
    const bool written = std::fwrite(line.data(), 1, line.size(), task.log_file) == line.size() &&
                         std::fflush(task.log_file) == 0 && std::ferror(task.log_file) == 0;
    if (!written) {
      close_log();
      return -1;
    }
    g_log_file.written += line.size();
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
