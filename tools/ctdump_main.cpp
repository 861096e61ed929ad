// ctdump FILE: prints a configuration table file as the task's reader sees it.
// ctdump --check APPDIR: checks the task's configuration against its object table and
// catalogue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ct_check.h"
#include "tools/ctdump.h"

namespace {

constexpr char USAGE[] =
    "usage: ctdump FILE\n"
    "       ctdump --check APPDIR [--domain D] [--element-size N]\n"
    "\n"
    "Prints the configuration table (CT) file FILE as the task reads it: the file header\n"
    "(magic, reserved word, table count), the index (type, name, offset, header size,\n"
    "record size and record count of each table), then each table's header and records.\n"
    "Records of 170 bytes are object-table records, shown as key, dims and tag reference\n"
    "(table:index). The task's own file (a 16-byte task table header, station tables of\n"
    "112-byte and item tables of 80-byte records) is decoded field by field.\n"
    "\n"
    "--check checks APPDIR/D/ct/tagrelay.ct (D: --domain, else MVDOMAIN, else main) against\n"
    "APPDIR/ct/object.ct and the catalogue's TIM0..TIM9 layouts (catalogue files from MVPATH,\n"
    "else APPDIR): names resolving to the references stored beside them, mailboxes, station\n"
    "order, conversion codes, array runs, time layouts and, with --element-size N (bytes per\n"
    "element of the peers, 0 for bit-addressed), that each item table fits one 4112-byte data\n"
    "block. One line per finding on standard output; nothing when all is well.\n"
    "\n"
    "FILE and APPDIR are paths on this machine, absolute or relative to the working\n"
    "directory. Exit code 0 when the whole file was dumped or nothing was found; 1 when it\n"
    "is broken or a finding was printed; 2 for a wrong command line.\n";

// Handles everything behind --check and returns the exit code. Options and APPDIR may come in any
// order.
int check(int argc, char** argv) {
  std::string app_dir;
  const char* domain = std::getenv("MVDOMAIN");
  // An empty MVDOMAIN counts as unset. A --domain option replaces either value later, so the order
  // is option, environment, main.
  std::string domain_text = domain != nullptr && *domain != 0 ? domain : "main";
  sb::CtCheckInput input;
  for (int i = 2; i < argc; ++i) {
    // Without a value behind it, the option misses this branch and, because of its leading dash,
    // ends in the usage text.
    if (std::strcmp(argv[i], "--domain") == 0 && i + 1 < argc) {
      domain_text = argv[++i];
    } else if (std::strcmp(argv[i], "--element-size") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long size = std::strtol(argv[++i], &end, 10);
      // The end test refuses trailing characters: "4x" stops at the x and is an error, not 4.
      if (*end != '\0' || !(size == 0 || size == 1 || size == 2 || size == 4 || size == 8)) {
        std::fputs("ctdump: --element-size is 0, 1, 2, 4 or 8\n", stderr);
        return 2;
      }
      input.element_size = static_cast<int>(size);
    } else if (app_dir.empty() && argv[i][0] != '-' && argv[i][0] != '\0') {
      // Taken once only; a second plain argument finds app_dir filled and leads to the usage text.
      app_dir = argv[i];
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (app_dir.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  input.object_path = app_dir + "/ct/object.ct";
  input.config_path = app_dir + "/" + domain_text + "/ct/tagrelay.ct";
  // Needs the final app_dir, so it runs after all the arguments have been read.
  sb::load_catalogue_layouts(app_dir, &input);
  const std::vector<std::string> findings = sb::ct_check(input);
  for (const std::string& line : findings) std::printf("%s\n", line.c_str());
  // Findings are the result of the check, so they go to standard output and show in the exit code
  // as 1.
  return findings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // Tested before the argument count, because --check takes more arguments than the plain dump
  // allows.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return check(argc, argv);
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::string out;
  std::string error;
  const int code = sb::ctdump(argv[1], &out, &error);
  // Printed on failure too, as out then holds the part read before the fault.
  std::fputs(out.c_str(), stdout);
  // Flushed before the error is written, so that on a shared terminal the error line comes after
  // the dump.
  std::fflush(stdout);
  std::fputs(error.c_str(), stderr);
  return code;
}
