// ctbuild APPDIR: writes the application's object table and the task's configuration table
// file from APPDIR/app.toml.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/ct_check.h"
#include "tools/ctbuild.h"

namespace {

constexpr char USAGE[] =
    "usage: ctbuild [--warnings-as-errors] APPDIR\n"
    "       ctbuild --init DIR\n"
    "\n"
    "Reads the application description APPDIR/app.toml and writes APPDIR/ct/object.ct and\n"
    "APPDIR/<domain>/ct/tagrelay.ct with one set of tag references, then checks them as\n"
    "'ctdump --check APPDIR' does (the catalogue's TIM0..TIM9 layouts from APPDIR, or from\n"
    "MVPATH when set), each station placed for the element size of its peer in [[peers]].\n"
    "On any error nothing is written: every error and every warning names the description's\n"
    "line and field. Warnings name what the task would run otherwise than probably meant;\n"
    "with --warnings-as-errors they stop the build too.\n"
    "--init DIR writes a starter folder (app.toml with one commented station and its peer,\n"
    "msg/ with the task's catalogue and the ten date and time layouts) and builds it, so that\n"
    "'tagrelay-sim --app DIR' runs it as it stands.\n"
    "Exit code 0 when written (warnings may have been shown), 1 on an error, 2 for a wrong\n"
    "command line, 3 when only warnings stopped the build. docs/app-description.md describes\n"
    "the format.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  sb::CtbuildOptions options;
  const char* app_dir = nullptr;
  const char* init_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--warnings-as-errors") == 0) {
      options.warnings_as_errors = true;
    } else if (std::strcmp(argv[i], "--init") == 0 && i + 1 < argc && init_dir == nullptr) {
      init_dir = argv[++i];
    } else if (app_dir == nullptr && argv[i][0] != '-' && argv[i][0] != '\0') {
      app_dir = argv[i];
    } else {
      app_dir = nullptr;
      init_dir = nullptr;
      break;
    }
  }
  if ((app_dir == nullptr) == (init_dir == nullptr) || (init_dir != nullptr && *init_dir == 0)) {
    std::fputs(USAGE, stderr);
    return sb::CTBUILD_USAGE;
  }
  if (init_dir != nullptr) {
    std::string error;
    if (sb::ctbuild_init(init_dir, &error) != 0) {
      std::fprintf(stderr, "ctbuild: %s\n", error.c_str());
      return sb::CTBUILD_ERRORS;
    }
    std::printf("ctbuild: wrote the starter folder %s\n", init_dir);
    app_dir = init_dir;
  }
  sb::load_catalogue_layouts(app_dir, &options.catalogue);
  sb::CtbuildResult result;
  const int code = sb::ctbuild(app_dir, options, &result);
  for (const std::string& line : result.warnings) std::fprintf(stderr, "%s\n", line.c_str());
  for (const std::string& line : result.errors) std::fprintf(stderr, "%s\n", line.c_str());
  if (code == sb::CTBUILD_WRITTEN) {
    std::printf("ctbuild: wrote %s and %s\n", result.object_path.c_str(),
                result.config_path.c_str());
  }
  return code;
}
