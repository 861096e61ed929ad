// ctdump FILE: prints a configuration table file as the task's reader sees it.
// ctdump --check APPDIR: checks the task's configuration against its object table and
// catalogue; ctdump --map APPDIR shows each station's items placed in its block.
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
    "usage: ctdump FILE\n"
    "       ctdump --check APPDIR [--domain D] [--element-size N] [--warnings-as-errors]\n"
    "       ctdump --map APPDIR [--domain D] [--element-size N]\n"
    "       ctdump --help | --version\n"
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

// These ids tie the option table in main to the loop that reads the options found.
enum Option { CHECK = 1, MAP, DOMAIN, ELEMENT_SIZE, WARNINGS_AS_ERRORS };

struct CheckOptions {
  std::string domain;  // empty: the one the task takes (app_domain)
  // -1 means the option was not given, which differs from 0, the value for bit-addressed peers.
  int element_size = -1;
  bool warnings_as_errors = false;
};

// Gathers the input from the application directory, runs the check once and turns the report into
// output and an exit code: 1 when a finding is an error, otherwise 0, or 3 in the check form when
// warnings are to count as errors.
int check(const std::string& app_dir, const CheckOptions& options, bool map) {
  sb::CtCheckInput input;
  input.element_size = options.element_size;
  // The domain picks the directory of the task's file: with APPDIR app and domain main it is
  // app/main/ct/tagrelay.ct. The object table's path does not depend on it.
  const std::string domain = options.domain.empty() ? sb::app_domain(app_dir) : options.domain;
  input.object_path = app_dir + "/ct/object.ct";
  input.config_path = app_dir + "/" + domain + "/ct/tagrelay.ct";
  input.peers = sb::described_peers(app_dir);
  // Adds the layouts to the same input, so it has to run before ct_check_report.
  sb::load_catalogue_layouts(app_dir, &input);
  const sb::CtCheckReport report = sb::ct_check_report(input);
  // The map has standard output to itself and the findings go to standard error, so the map can be
  // redirected on its own.
  if (map) {
    std::fputs(sb::ct_map_text(report).c_str(), stdout);
    for (const sb::CtFinding& f : report.findings) std::fprintf(stderr, "%s\n", f.line().c_str());
    return report.has_errors() ? 1 : 0;
  }
  for (const sb::CtFinding& f : report.findings) std::printf("%s\n", f.line().c_str());
  if (report.has_errors()) return 1;
  // Errors have returned above, so 3 means warnings without an error.
  return options.warnings_as_errors && report.has_warnings() ? 3 : 0;
}

}  // namespace

// Settles the command line before a file is touched: parse, help and version, option values,
// combinations, then the operand. After that the work goes to check or to sb::ctdump, whose result
// becomes the exit code.
int main(int argc, char** argv) {
  const std::vector<sb::CliOption> table = {{"check", 0, false, CHECK},
                                            {"map", 0, false, MAP},
                                            {"domain", 0, true, DOMAIN},
                                            {"element-size", 0, true, ELEMENT_SIZE},
                                            {"warnings-as-errors", 0, false, WARNINGS_AS_ERRORS}};
  sb::CliArgs args;
  std::string problem;
  if (sb::cli_parse(argc, argv, table, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "ctdump", problem);
  }
  // Help and version come ahead of the operand test, so they work without a FILE.
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(sb::cli_version_line("ctdump").c_str(), stdout);
    return 0;
  }
  // check_only notes options that mean nothing for a plain dump. It is tested after the loop,
  // because --domain may stand before the --check it belongs to.
  bool checking = false, mapping = false, check_only = false;
  CheckOptions options;
  for (const sb::CliFound& found : args.options) {
    if (found.id == CHECK) checking = true;
    if (found.id == MAP) mapping = true;
    if (found.id == WARNINGS_AS_ERRORS) options.warnings_as_errors = true, check_only = true;
    if (found.id == DOMAIN) options.domain = found.value, check_only = true;
    if (found.id == ELEMENT_SIZE) {
      char* end = nullptr;
      // strtol stops at the first character it cannot use, so *end finds trailing text as in 4x.
      // An empty value needs its own test, because *end is then the terminator already. A number
      // too large for long comes back as its limit and fails the list of sizes.
      const long size = std::strtol(found.value.c_str(), &end, 10);
      if (found.value.empty() || *end != '\0' ||
          !(size == 0 || size == 1 || size == 2 || size == 4 || size == 8)) {
        return sb::cli_usage_error(stderr, "ctdump",
                                   "--element-size is 0, 1, 2, 4 or 8, not '" +
                                       sb::cli_shown(found.value) + "'");
      }
      // The cast loses nothing, as the value is 8 at most here.
      options.element_size = static_cast<int>(size);
      check_only = true;
    }
  }
  if (checking && mapping) {
    return sb::cli_usage_error(stderr, "ctdump", "--check or --map, not both");
  }
  if (check_only && !checking && !mapping) {
    return sb::cli_usage_error(stderr, "ctdump",
                               "--domain, --element-size and --warnings-as-errors go with "
                               "--check or --map");
  }
  if (args.operands.size() != 1 || args.operands[0].empty()) {
    return sb::cli_usage_error(stderr, "ctdump",
                               std::string(checking || mapping ? "APPDIR" : "FILE") +
                                   (args.operands.empty() ? " is needed" : ": one only"));
  }
  if (checking || mapping) return check(args.operands[0], options, mapping);
  std::string out;
  std::string error;
  const int code = sb::ctdump(args.operands[0].c_str(), &out, &error);
  // What was dumped before a fault is still printed. The flush puts it ahead of the error line
  // when both streams go to the same place.
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(error.c_str(), stderr);
  return code;
}
