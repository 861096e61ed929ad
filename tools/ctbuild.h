// ctbuild APPDIR: from the readable description APPDIR/app.toml to APPDIR/ct/object.ct and
// APPDIR/<domain>/ct/tagrelay.ct.
//
// All or nothing: the description is read and translated in memory, both files are written
// beside their destinations under temporary names, the configuration check (ct_check.h) runs
// on them, with each station placed for the element size of its peer where the description's
// [[peers]] has one, and only when it finds no error are they renamed into place. On any error
// nothing of an earlier configuration is changed and no new file or folder is left behind.
//
// One run names every error it can (each faulty record of the description; every finding of
// the check, mapped back to the description's line and field) and every warning: what the task
// would run, but probably not as meant. Warnings do not stop the build unless
// warnings_as_errors is set.
//
// ctbuild_init writes a starter folder that ctbuild accepts and the simulation host runs as it
// stands: app.toml with one commented station and its peer, and msg/ with the catalogue the
// task reads (the ten TIMn layouts among its texts) and the language file.
#pragma once

#include <string>
#include <vector>

#include "tools/ct_check.h"

namespace sb {

struct CtbuildResult {
  std::string object_path;  // where the files went (set on success)
  std::string config_path;
  std::vector<std::string> errors;    // the description's error lines, or the check's findings
  std::vector<std::string> warnings;  // "FILE:LINE: warning: FIELD: reason"
};

struct CtbuildOptions {
  // The catalogue's layouts (load_catalogue_layouts): layout_bytes, layouts_from_catalogue and
  // catalogue_note are taken from here.
  CtCheckInput catalogue;
  bool warnings_as_errors = false;
};

// Exit codes of ctbuild.
inline constexpr int CTBUILD_WRITTEN = 0;   // both files written (warnings may have been shown)
inline constexpr int CTBUILD_ERRORS = 1;    // errors: nothing written
inline constexpr int CTBUILD_USAGE = 2;     // a wrong command line
inline constexpr int CTBUILD_WARNINGS = 3;  // warnings with warnings_as_errors: nothing written

int ctbuild(const std::string& app_dir, const CtbuildOptions& options, CtbuildResult* result);

// With the TIM0..TIM9 byte lengths alone (tests): only the layouts the items use are checked.
int ctbuild(const std::string& app_dir, const int layout_bytes[10], CtbuildResult* result);

// Writes the starter folder into `dir` (made when missing). Refuses, writing nothing, when
// dir/app.toml or dir/msg exists already. 0, or 1 with the reason in *error.
int ctbuild_init(const std::string& dir, std::string* error);

}  // namespace sb
