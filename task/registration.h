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

}  // namespace sb
