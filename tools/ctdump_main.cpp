// ctdump FILE: prints a configuration table file as the task's reader sees it.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/ctdump.h"

namespace {

constexpr char USAGE[] =
    "usage: ctdump FILE\n"
    "\n"
    "Prints the configuration table (CT) file FILE as the task reads it: the file header\n"
    "(magic, reserved word, table count), the index (type, name, offset, header size,\n"
    "record size and record count of each table), then each table's header and records\n"
    "in hex. Records of 170 bytes are object-table records and are shown as key, dims\n"
    "and tag reference (table:index).\n"
    "\n"
    "FILE is a path on this machine, absolute or relative to the working directory.\n"
    "Exit code 0 when the whole file was dumped; 1 when it is broken, with one line on\n"
    "standard error naming the fault; 2 for a wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::string out;
  std::string error;
  const int code = sb::ctdump(argv[1], &out, &error);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(error.c_str(), stderr);
  return code;
}
