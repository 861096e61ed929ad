// ctbuild APPDIR: from the readable description APPDIR/app.toml to APPDIR/ct/object.ct and
// APPDIR/<domain>/ct/tagrelay.ct.
//
// All or nothing: the description is read and translated in memory, both files are written
// beside their destinations under temporary names, the configuration check (ct_check.h) runs
// on them, and only when it finds nothing are they renamed into place. On any error nothing
// of an earlier configuration is changed and no new file or folder is left behind.
#pragma once

#include <string>
#include <vector>

namespace sb {

struct CtbuildResult {
  std::string object_path;  // where the files went (set on success)
  std::string config_path;
  std::vector<std::string> errors;  // the description's error line, or the check's findings
};

// `layout_bytes`: the catalogue's TIM0..TIM9 byte lengths (load_catalogue_layouts). 0 when
// both files were written, 1 otherwise (errors filled).
int ctbuild(const std::string& app_dir, const int layout_bytes[10], CtbuildResult* result);

}  // namespace sb
