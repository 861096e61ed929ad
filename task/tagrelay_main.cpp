// TAGRELAY: the process entry. The task takes no options from its own command line; its options
// come from the argument text that the kernel hands over at registration. Only --help is
// answered, with one line on stderr, so that a user who tries it learns where the options are,
// and --version with the version line every program here prints; anything else on the command
// line is left alone, as before.
#include <cstdio>
#include <cstring>

#include "platform/console/console.h"
#include "task/main_sequence.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("tagrelay (Signalbridge) " SB_VERSION "\n", stdout);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs("tagrelay: a task of the platform, started beside its kernel (MVKERNEL names a "
               "served one); its options (-dN console level, -lN log level, -x, -LSN, -TS "
               "reply timeout, +LOG=SIZE,FILES) come in the argument text the kernel hands "
               "over, not on this command line\n",
               stderr);
    return 0;
  }
  // The task's console lines to a Windows console each as one write, not byte by byte.
  sb::console_buffer_output(stdout);
  sb::task_main();
}
