// ctdump FILE: prints a configuration table file as the task's reader sees it.
// ctdump --check APPDIR: checks the task's configuration against its object table and
// catalogue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli_args.h"
#include "tools/ct_check.h"
#include "tools/ctdump.h"

namespace {

constexpr char USAGE[] =
    "usage: ctdump [--help] [--version] FILE\n"
    "       ctdump --check [--domain D] [--element-size N] APPDIR\n"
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

int check(const std::string& app_dir, const std::string& domain_text, int element_size) {
  sb::CtCheckInput input;
  input.element_size = element_size;
  input.object_path = app_dir + "/ct/object.ct";
  input.config_path = app_dir + "/" + domain_text + "/ct/tagrelay.ct";
  sb::load_catalogue_layouts(app_dir, &input);
  const std::vector<std::string> findings = sb::ct_check(input);
  for (const std::string& line : findings) std::printf("%s\n", line.c_str());
  return findings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  enum { CHECK = 1, DOMAIN, ELEMENT_SIZE };
  const std::vector<sb::CliOption> table = {{"check", 0, false, CHECK},
                                            {"domain", 0, true, DOMAIN},
                                            {"element-size", 0, true, ELEMENT_SIZE}};
  sb::CliArgs args;
  std::string problem;
  if (sb::cli_parse(argc, argv, table, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "ctdump", problem);
  }
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(sb::cli_version_line("ctdump").c_str(), stdout);
    return 0;
  }
  bool checking = false, check_only = false;
  const char* domain = std::getenv("MVDOMAIN");
  std::string domain_text = domain != nullptr && *domain != 0 ? domain : "main";
  int element_size = -1;
  for (const sb::CliFound& found : args.options) {
    if (found.id == CHECK) checking = true;
    if (found.id == DOMAIN) domain_text = found.value, check_only = true;
    if (found.id == ELEMENT_SIZE) {
      char* end = nullptr;
      const long size = std::strtol(found.value.c_str(), &end, 10);
      if (found.value.empty() || *end != '\0' ||
          !(size == 0 || size == 1 || size == 2 || size == 4 || size == 8)) {
        return sb::cli_usage_error(stderr, "ctdump",
                                   "--element-size is 0, 1, 2, 4 or 8, not '" +
                                       sb::cli_shown(found.value) + "'");
      }
      element_size = static_cast<int>(size);
      check_only = true;
    }
  }
  if (check_only && !checking) {
    return sb::cli_usage_error(stderr, "ctdump", "--domain and --element-size go with --check");
  }
  if (args.operands.size() != 1 || args.operands[0].empty()) {
    return sb::cli_usage_error(stderr, "ctdump",
                               std::string(checking ? "APPDIR" : "FILE") +
                                   (args.operands.empty() ? " is needed" : ": one only"));
  }
  if (checking) return check(args.operands[0], domain_text, element_size);
  std::string out;
  std::string error;
  const int code = sb::ctdump(args.operands[0].c_str(), &out, &error);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(error.c_str(), stderr);
  return code;
}
