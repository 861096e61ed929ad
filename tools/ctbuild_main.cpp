// ctbuild APPDIR: writes the application's object table and the task's configuration table
// file from APPDIR/app.toml.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/ct_check.h"
#include "tools/ctbuild.h"

namespace {

constexpr char USAGE[] =
    "usage: ctbuild APPDIR\n"
    "\n"
    "Reads the application description APPDIR/app.toml and writes APPDIR/ct/object.ct and\n"
    "APPDIR/<domain>/ct/tagrelay.ct with one set of tag references, then checks them as\n"
    "'ctdump --check APPDIR' does (the catalogue's TIM0..TIM9 layouts from APPDIR, or from\n"
    "MVPATH when set). On any error nothing is written: one line names the description's\n"
    "line and field, or each finding of the check. Exit code 0 when written, 1 on an error,\n"
    "2 for a wrong command line. docs/app-description.md describes the format.\n";

}  // namespace

int main(int argc, char** argv) {
  // Requested help is a success on standard output; the same text after a wrong command line goes
  // to standard error with code 2.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // An empty APPDIR is refused because joining it with app.toml would give a path in the working
  // directory.
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(USAGE, stderr);
    return 2;
  }
  // Serves only to carry the layout lengths; ctbuild fills a check input of its own with the
  // temporary paths.
  sb::CtCheckInput layouts;
  sb::load_catalogue_layouts(argv[1], &layouts);
  sb::CtbuildResult result;
  const int code = sb::ctbuild(argv[1], layouts.layout_bytes, &result);
  for (const std::string& line : result.errors) std::fprintf(stderr, "%s\n", line.c_str());
  // The two paths are set only on success, so they are printed only then.
  if (code == 0) {
    std::printf("ctbuild: wrote %s and %s\n", result.object_path.c_str(),
                result.config_path.c_str());
  }
  return code;
}
