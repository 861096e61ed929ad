// The task's one descriptor record: identity, registration, wait outcome, start-up information
// from the kernel and the log settings. One per process; every part of the runtime reads it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

inline constexpr char TASK_NAME[] = "TAGRELAY";
inline constexpr char TASK_TITLE[] = "Signalbridge";
inline constexpr uint16_t TASK_VERSION = 0x0100;  // major in the high byte: "1.0"

struct TaskContext {
  int16_t task_id;        // from MV_REGISTER; negative: not registered
  int32_t ls_number;      // number after "-LS" in the argument text; its low byte is the node
  uint16_t version;       // major version in the high byte, minor in the low byte
  int32_t wait_outcome;   // 1: the change wait said the task is to stop
  KernelBlock kernel;     // identity and start-up information
  int16_t status_kind;    // kind of kernel.status_tag, found after the start-up information;
                          // -1 until known
  char log_path[128];
  std::FILE* log_file;    // open log file, or null
  int8_t console_level;   // 0 = no console lines, else 1..9
  int8_t file_level;      // 0 = no log-file lines, else 1..9
  uint8_t exact_level;    // 1: a line is written only at exactly the output's level
  uint32_t reply_timeout_ms;  // a request's reply is given up after this long; 0: never
};

// The process's record. All fields zero at process start except task_id, which is -1 until
// registration, so that nothing is posted or logged before the kernel knows the task, and
// status_kind, -1 until the kernel has told it.
extern TaskContext g_task;

// Back to the process-start state (tests). Closes an open log file.
void reset_task_context();

}  // namespace sb
