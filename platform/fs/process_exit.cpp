/*
 * Ends the process through a replaceable handler; with none set, or when the handler comes back,
 * open output streams are flushed before std::exit runs.
 */
#include "platform/fs/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace sb {
namespace {
ProcessExitHandler g_exit_handler = nullptr;
}

ProcessExitHandler set_process_exit_handler(ProcessExitHandler handler) {
  ProcessExitHandler previous = g_exit_handler;
  g_exit_handler = handler;
  return previous;
}

void process_exit(int exit_code) {
  if (g_exit_handler != nullptr) g_exit_handler(exit_code);
  std::fflush(nullptr);
  std::exit(exit_code);
}

}  // namespace sb
