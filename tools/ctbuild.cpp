/*
 * Turns an application description into two table files through a staging step. The description
 * becomes tables, the tables become byte strings, and these go to ".new" files that ct_check reads
 * back before they are renamed. From the first folder made onwards, failures leave through
 * give_up, which removes the temporary files and then the folders recorded in Made.
 */
#include "tools/ctbuild.h"

#include <filesystem>
#include <system_error>

#include "tools/app_description.h"
#include "tools/app_tables.h"
#include "tools/ct_check.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// Folders made for this run, removed again when the run fails.
struct Made {
  // Holds the topmost folder that was absent for each make; removing it takes everything below
  // along. Folders that already existed are not recorded, so undo leaves them alone.
  std::vector<fs::path> folders;
  bool make(const fs::path& folder) {
    std::error_code ec;
    fs::path missing;
    // Climbs until something exists. For APPDIR/main/ct with main absent, missing ends as
    // APPDIR/main.
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) missing = p;
    // create_directories also returns false when the folder is already there, so only a set ec
    // counts as failure.
    if (!fs::create_directories(folder, ec) && ec) return false;
    if (!missing.empty()) folders.push_back(missing);
    return true;
  }
  void undo() {
    std::error_code ec;
    for (const fs::path& p : folders) fs::remove_all(p, ec);
  }
};

}  // namespace

int ctbuild(const std::string& app_dir, const int layout_bytes[10], CtbuildResult* result) {
  *result = CtbuildResult{};
  std::string error;

  // 1. The description, translated in memory.
  AppDescription app;
  AppTables tables;
  if (read_app_description_file((fs::path(app_dir) / "app.toml").string(), &app, &error) != 0 ||
      build_app_tables(app, &tables, &error) != 0) {
    result->errors.push_back(error);
    return 1;
  }
  const Bytes object = ct_build(tables.object_tables);
  const Bytes config = ct_build(tables.config_tables);

  // 2. Both files under temporary names beside their places.
  const fs::path object_path = fs::path(app_dir) / "ct" / "object.ct";
  const fs::path config_path = fs::path(app_dir) / app.domain / "ct" / "tagrelay.ct";
  const fs::path object_temp = object_path.string() + ".new";
  const fs::path config_temp = config_path.string() + ".new";
  Made made;
  std::error_code ec;
  // Returns 1 so that callers can return its result directly. Removing a temporary file that was
  // never written is no error.
  auto give_up = [&](const std::string& why) {
    fs::remove(object_temp, ec);
    fs::remove(config_temp, ec);
    made.undo();
    result->errors.push_back(why);
    return 1;
  };
  if (!made.make(object_path.parent_path()) || !made.make(config_path.parent_path())) {
    return give_up(app_dir + ": cannot make the folders ct/ and " + app.domain + "/ct/");
  }
  if (ct_write_file(object_temp.string(), object) != 0 ||
      ct_write_file(config_temp.string(), config) != 0) {
    return give_up(app_dir + ": cannot write " + object_temp.string() + " or " +
                   config_temp.string());
  }

  // 3. The check the task's user would run, on what was written.
  CtCheckInput check;
  check.object_path = object_temp.string();
  check.config_path = config_temp.string();
  for (int n = 0; n < 10; ++n) check.layout_bytes[n] = layout_bytes[n];
  std::vector<std::string> findings = ct_check(check);
  if (!findings.empty()) {
    // The findings go in first, because the closing line refers to "the check above".
    for (std::string& f : findings) result->errors.push_back(f);
    return give_up("ctbuild: the check above failed; nothing was written");
  }

  // 4. Into place.
  fs::rename(object_temp, object_path, ec);
  if (!ec) fs::rename(config_temp, config_path, ec);
  // The message text is built before give_up runs, which matters because give_up reuses ec for its
  // removals.
  if (ec) return give_up(app_dir + ": cannot rename the new files into place: " + ec.message());
  result->object_path = object_path.string();
  result->config_path = config_path.string();
  return 0;
}

}  // namespace sb
