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
    "usage: ctbuild [--warnings-as-errors] APPDIR\n"
    "       ctbuild --init DIR\n"
    "       ctbuild --help | --version\n"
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

// The ids given to the option table in main and compared with CliFound::id when the parsed options
// are read back.
enum Option { WARNINGS_AS_ERRORS = 1, INIT };

}  // namespace

int main(int argc, char** argv) {
  sb::CliArgs args;
  std::string problem;
  const std::vector<sb::CliOption> table = {{"warnings-as-errors", 0, false, WARNINGS_AS_ERRORS},
                                            {"init", 0, true, INIT}};
  if (sb::cli_parse(argc, argv, table, false, &args, &problem) != 0) {
    return sb::cli_usage_error(stderr, "ctbuild", problem);
  }
  // Help and version are answered before the operands are counted, so both work without an APPDIR.
  if (args.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(sb::cli_version_line("ctbuild").c_str(), stdout);
    return 0;
  }
  sb::CtbuildOptions options;
  std::string init_dir;
  // Each match overwrites the previous value, so the last --init would stand.
  for (const sb::CliFound& found : args.options) {
    if (found.id == WARNINGS_AS_ERRORS) options.warnings_as_errors = true;
    if (found.id == INIT) init_dir = found.value;
  }
  std::string app_dir;
  // An empty DIR is treated like no --init at all and leads on to the APPDIR test.
  if (!init_dir.empty()) {
    if (!args.operands.empty()) {
      return sb::cli_usage_error(stderr, "ctbuild", "--init DIR takes no APPDIR beside it");
    }
    std::string error;
    // A failed start ends here, before any build is tried. On success the new folder becomes
    // app_dir and goes through the same steps as an APPDIR from the command line. If that build
    // then fails, the starter files stay, because ctbuild removes only what it made itself.
    if (sb::ctbuild_init(init_dir.c_str(), &error) != 0) {
      std::fprintf(stderr, "ctbuild: %s\n", error.c_str());
      return sb::CTBUILD_ERRORS;
    }
    std::printf("ctbuild: wrote the starter folder %s\n", init_dir.c_str());
    app_dir = init_dir;
  } else if (args.operands.size() != 1 || args.operands[0].empty()) {
    // Without operands the message asks for APPDIR; with two it reads "one APPDIR only, not 2".
    return sb::cli_usage_error(stderr, "ctbuild",
                               args.operands.empty() ? "APPDIR is needed"
                                                     : "one APPDIR only, not " +
                                                           std::to_string(args.operands.size()));
  } else {
    app_dir = args.operands[0];
  }
  // Must come after the --init branch, which writes the msg/ folder with the catalogue, and before
  // ctbuild, which copies options.catalogue into its check.
  sb::load_catalogue_layouts(app_dir.c_str(), &options.catalogue);
  sb::CtbuildResult result;
  const int code = sb::ctbuild(app_dir.c_str(), options, &result);
  // Warnings are printed before errors because the closing error lines speak of the warnings or
  // the check "above". Both go to stderr; stdout carries only the success lines.
  for (const std::string& line : result.warnings) std::fprintf(stderr, "%s\n", line.c_str());
  for (const std::string& line : result.errors) std::fprintf(stderr, "%s\n", line.c_str());
  // The two paths are filled in only for this code.
  if (code == sb::CTBUILD_WRITTEN) {
    std::printf("ctbuild: wrote %s and %s\n", result.object_path.c_str(),
                result.config_path.c_str());
  }
  // The CTBUILD_ codes serve as the process's exit codes unchanged.
  return code;
}
