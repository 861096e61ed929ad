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
    "       ctdump --check APPDIR [--domain D] [--element-size N] [--warnings-as-errors]\n"
    "       ctdump --map APPDIR [--domain D] [--element-size N]\n"
    "\n"
    "Prints the configuration table (CT) file FILE as the task reads it: the file header\n"
    "(magic, reserved word, table count), the index (type, name, offset, header size,\n"
    "record size and record count of each table), then each table's header and records.\n"
    "Records of 170 bytes are object-table records, shown as key, dims and tag reference\n"
    "(table:index). The task's own file (a 16-byte task table header, station tables of\n"
    "112-byte and item tables of 80-byte records) is decoded field by field.\n"
    "\n"
    "--check checks APPDIR/D/ct/tagrelay.ct (D: --domain, else MVDOMAIN, else the domain of\n"
    "APPDIR/app.toml, else main) against\n"
    "APPDIR/ct/object.ct and the catalogue's TIM0..TIM9 layouts (catalogue files from MVPATH,\n"
    "else APPDIR): names resolving to the references stored beside them, mailboxes, station\n"
    "order, conversion codes, array runs, time layouts and, with --element-size N (bytes per\n"
    "element of the peers, 0 for bit-addressed), that each item table fits one 4112-byte data\n"
    "block (the element size of each station's peer in APPDIR/app.toml's [[peers]] wins).\n"
    "One line per finding on standard output; nothing when all is well. Warnings (\"warning:\")\n"
    "name what the task runs otherwise than probably meant; exit code 0 unless\n"
    "--warnings-as-errors (then 3).\n"
    "--map shows each station's placed items: tag element, conversion, address, the bytes\n"
    "(and bit) in the block for the peer's element size, and the block's bytes against one\n"
    "4112-byte data block.\n"
    "\n"
    "FILE and APPDIR are paths on this machine, absolute or relative to the working\n"
    "directory. Exit code 0 when the whole file was dumped or nothing was found; 1 when it\n"
    "is broken or a finding was printed; 2 for a wrong command line.\n";

int check(int argc, char** argv, bool map) {
  std::string app_dir;
  std::string domain_text;
  bool warnings_as_errors = false;
  sb::CtCheckInput input;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--warnings-as-errors") == 0) {
      warnings_as_errors = true;
    } else if (std::strcmp(argv[i], "--domain") == 0 && i + 1 < argc) {
      domain_text = argv[++i];
    } else if (std::strcmp(argv[i], "--element-size") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long size = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || !(size == 0 || size == 1 || size == 2 || size == 4 || size == 8)) {
        std::fputs("ctdump: --element-size is 0, 1, 2, 4 or 8\n", stderr);
        return 2;
      }
      input.element_size = static_cast<int>(size);
    } else if (app_dir.empty() && argv[i][0] != '-' && argv[i][0] != '\0') {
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
  if (domain_text.empty()) domain_text = sb::app_domain(app_dir);
  input.object_path = app_dir + "/ct/object.ct";
  input.config_path = app_dir + "/" + domain_text + "/ct/tagrelay.ct";
  input.peers = sb::described_peers(app_dir);
  sb::load_catalogue_layouts(app_dir, &input);
  const sb::CtCheckReport report = sb::ct_check_report(input);
  if (map) {
    std::fputs(sb::ct_map_text(report).c_str(), stdout);
    for (const sb::CtFinding& f : report.findings) std::fprintf(stderr, "%s\n", f.line().c_str());
    return report.has_errors() ? 1 : 0;
  }
  for (const sb::CtFinding& f : report.findings) std::printf("%s\n", f.line().c_str());
  if (report.has_errors()) return 1;
  return warnings_as_errors && report.has_warnings() ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return check(argc, argv, false);
  if (argc >= 2 && std::strcmp(argv[1], "--map") == 0) return check(argc, argv, true);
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
