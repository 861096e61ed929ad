// ctbuild APPDIR: writes the application's object table and the task's configuration table
// file from APPDIR/app.toml.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli_args.h"
#include "tools/ct_check.h"
#include "tools/ctbuild.h"

namespace {

constexpr char USAGE[] =
    "usage: ctbuild [--help] [--version] APPDIR\n"
    "\n"
    "Reads the application description APPDIR/app.toml and writes APPDIR/ct/object.ct and\n"
    "APPDIR/<domain>/ct/tagrelay.ct with one set of tag references, then checks them as\n"
    "'ctdump --check APPDIR' does (the catalogue's TIM0..TIM9 layouts from APPDIR, or from\n"
    "MVPATH when set). On any error nothing is written: one line names the description's\n"
    "line and field, or each finding of the check. Exit code 0 when written, 1 on an error,\n"
    "2 for a wrong command line. docs/app-description.md describes the format.\n";

}  // namespace

int main(int argc, char** argv) {
  sb::CliArgs args;
  std::string problem;
  if (sb::cli_parse(argc, argv, {}, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "ctbuild", problem);
  }
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(sb::cli_version_line("ctbuild").c_str(), stdout);
    return 0;
  }
  if (args.operands.size() != 1 || args.operands[0].empty()) {
    return sb::cli_usage_error(stderr, "ctbuild",
                               args.operands.empty() ? "APPDIR is needed"
                                                     : "one APPDIR only, not " +
                                                           std::to_string(args.operands.size()));
  }
  const char* app_dir = args.operands[0].c_str();
  sb::CtCheckInput layouts;
  sb::load_catalogue_layouts(app_dir, &layouts);
  sb::CtbuildResult result;
  const int code = sb::ctbuild(app_dir, layouts.layout_bytes, &result);
  for (const std::string& line : result.errors) std::fprintf(stderr, "%s\n", line.c_str());
  if (code == 0) {
    std::printf("ctbuild: wrote %s and %s\n", result.object_path.c_str(),
                result.config_path.c_str());
  }
  return code;
}
