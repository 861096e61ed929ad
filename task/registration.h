// Registration with the kernel: environment, task id, start-up information, options, log and
// start banner. Runs once, as the second step of start-up.
#pragma once

#include <cstdint>

#include "runtime/task_context.h"

namespace sb {

enum RegisterResult : int {
  REGISTER_OK = 0,
  REGISTER_REFUSED = -1,  // MV_REGISTER gave a negative id: nothing else was done
  REGISTER_NO_INFO = -2,  // MV_GET_TASK_INFO failed: the task stays registered, no log, no banner
};

// Fills the task context's kernel block, registers, reads "-LS", opens the log and prints the
// banner. The task name, title and version must be in the context already.
int register_task();

// Step 6 of registration: MV_GET_TASK_INFO into the context's kernel block, then its text
// fields (application and program directory, argument text) terminated within their sizes,
// whatever the kernel left in them, and the status tag's kind asked once (status_kind; -1 when
// the kernel cannot tell it). REGISTER_OK, or REGISTER_NO_INFO when the kernel gives none.
int take_startup_info(TaskContext& task);

// Puts a NUL into the last byte of each text field that the kernel fills, so that everything
// reading them later (log path, banner, "-LS", catalogue) stays within the field.
void terminate_startup_texts(KernelBlock& block);

// The empty console line, the dated START line and the five directory lines.
void print_banner();

// The number written right after the first "-LS" of the text: leading spaces and a sign
// allowed, 0 when there are no digits or no "-LS"; saturated to the 32-bit range.
int32_t parse_ls_number(const char* arguments);

// The reply timeout of option "-T<seconds>" (digits, optionally a point and up to three digits
// of a fraction: "-T10", "-T0.5"): milliseconds, 0 for "-T0" (no timeout). Without the option,
// or with no digits after it, REPLY_TIMEOUT_DEFAULT_MS; saturated at REPLY_TIMEOUT_MAX_MS. The
// first "-T" counts. "-T" contains none of "-d", "-l", "-x", "-LS", and none of them contains
// it, so no option is taken for another.
inline constexpr uint32_t REPLY_TIMEOUT_DEFAULT_MS = 10000;
inline constexpr uint32_t REPLY_TIMEOUT_MAX_MS = 86'400'000;  // a day
uint32_t parse_reply_timeout_ms(const char* arguments);

}  // namespace sb
