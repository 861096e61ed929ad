/*
 * Translates the description in APPDIR/app.toml into two table files and moves them into place
 * once the check on the written files has found no error. The description becomes tables, the
 * tables become bytes in memory, the bytes go to temporary files, and the check is pointed at
 * those. Its findings are traced back through config_origins to the description's fields and
 * lines. No output is written until the description has been read and its names resolved without
 * error. Both the build and the starter folder writer make folders through a Made record, so that
 * a failing run can remove them again.
 */
#include "tools/ctbuild.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/app_description.h"
#include "tools/app_simulation.h"
#include "tools/app_tables.h"
#include "tools/ct_writer.h"
#include "tools/starter_files.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// Folders made for this run, removed again when the run fails.
struct Made {
  // Holds the topmost folder that was absent before each make() call, not the leaf, so that
  // removing it takes the levels below it too.
  std::vector<fs::path> folders;
  bool make(const fs::path& folder) {
    std::error_code ec;
    fs::path missing;
    // Climbs until something exists, so `missing` ends as the topmost absent folder. For
    // app/main/ct with only app present it passes main/ct, then main, and app/main is recorded;
    // recording the leaf would leave main behind. The empty test ends the climb of a relative
    // path.
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) missing = p;
    // create_directories also returns false when the folder is there already, so only a set `ec`
    // counts as failure.
    if (!fs::create_directories(folder, ec) && ec) return false;
    if (!missing.empty()) folders.push_back(missing);
    return true;
  }
  // Removes whole trees, temporary files included. That is acceptable only because each recorded
  // folder did not exist before its make() call, so nothing older can lie in it.
  void undo() {
    std::error_code ec;
    for (const fs::path& p : folders) fs::remove_all(p, ec);
  }
};

// The description's field that a field of the file's records comes from.
std::string described_field(const std::string& field, bool item, uint16_t conversion) {
  if (!item) return field == "name" ? "mailbox" : field;
  if (field == "tag_name" || field == "dims") return "tag";
  // One field of the file stands for three of the description, and the conversion tells which: 1
  // gives bit, 7 length, 14 sign_bit. With other conversions the file's own field name is kept.
  if (field == "bit_or_length") {
    return conversion == 1 ? "bit" : conversion == 7 ? "length" : conversion == 14 ? "sign_bit"
                                                                                   : "bit_or_length";
  }
  return field;
}

// A finding of the check at the description's line and field; findings of the file as a whole
// (the catalogue) keep the check's own place.
std::string described(const CtFinding& f, const AppDescription& app, const AppTables& tables) {
  if (f.table < 0 || static_cast<std::size_t>(f.table) >= tables.config_origins.size()) {
    return f.line();
  }
  // A negative index in the origin marks a level that does not apply. station_table below 0 is the
  // task's table; station below 0 is a table whose records are stations; otherwise the records are
  // one station's items. With station_table 0, station 0, record 1, field bit_or_length and
  // conversion 7 the path becomes station_tables[0].stations[0].items[1].length.
  const TableOrigin& o = tables.config_origins[f.table];
  std::string path;
  int line = 1;
  std::string field = f.field;
  if (o.station_table < 0) {
    path = "task." + field;
    line = app.task_lines.of(field);
  } else {
    const StationTableDescription& t = app.station_tables[o.station_table];
    const std::string tpath = "station_tables[" + std::to_string(o.station_table) + "]";
    if (o.station < 0 && f.record < 0) {
      path = tpath + (field.empty() ? "" : "." + field);
      line = t.lines.of(field);
    } else if (o.station < 0) {
      // In this table a record number is a station's index. at() throws when it is out of range,
      // so the origins and the description must come from the same run.
      const StationDescription& s = t.stations.at(f.record);
      field = described_field(field, false, 0);
      path = tpath + ".stations[" + std::to_string(f.record) + "]" +
             (field.empty() ? "" : "." + field);
      line = s.lines.of(field);
    } else {
      const StationDescription& s = t.stations.at(o.station);
      const std::string spath = tpath + ".stations[" + std::to_string(o.station) + "]";
      if (f.record < 0) {
        path = spath + ".items";
        line = s.lines.of("items");
      } else {
        const ItemDescription& item = s.items.at(f.record);
        // The field is renamed before the line lookup, because the recorded lines go by the
        // description's field names.
        field = described_field(field, true, item.conversion);
        path = spath + ".items[" + std::to_string(f.record) + "]" +
               (field.empty() ? "" : "." + field);
        line = item.lines.of(field);
      }
    }
  }
  return app.source + ":" + std::to_string(line) + ": " + (f.warning ? "warning: " : "") + path +
         ": " + f.text;
}

// The simulated peers' geometry for the check, and the warnings of destinations without one.
void peers_of(const AppDescription& app, const AppTables& tables, const AppSimulation& sim,
              std::vector<PeerGeometry>* peers, std::vector<std::string>* warnings) {
  for (std::size_t i = 0; i < sim.peers.size(); ++i) {
    const PeerDescription& d = sim.peers[i];
    TagRef ref{};
    std::string reason;
    // A peer whose mailbox does not resolve gives the check no geometry. It still counts as
    // described in the loop further down, which compares mailbox texts only.
    if (resolve_placed(tables.tags, d.mailbox, &ref, nullptr, &reason) != 0) continue;
    PeerGeometry p;
    p.mailbox = ref;
    p.element_size = d.element_size;
    p.bit_origin1 = d.bit_origin1;
    p.block_known = true;
    p.start = d.start;
    p.count = d.count;
    p.source = "peers[" + std::to_string(i) + "], line " + std::to_string(d.lines.line);
    peers->push_back(p);
  }
  // A description for the simulation describes each peer; one without any is a plant's.
  if (sim.peers.empty()) return;
  for (std::size_t s = 0; s < app.station_tables.size(); ++s) {
    const StationTableDescription& t = app.station_tables[s];
    bool found = false;
    for (const PeerDescription& d : sim.peers) found |= d.mailbox == t.dest_mailbox;
    if (found) continue;
    warnings->push_back(app.source + ":" + std::to_string(t.lines.of("dest_mailbox")) +
                        ": warning: station_tables[" + std::to_string(s) +
                        "].dest_mailbox: no [[peers]] entry has the mailbox '" + t.dest_mailbox +
                        "': the simulation host only collects what the task sends there, and "
                        "the check cannot place the stations for an element size");
  }
}

}  // namespace

int ctbuild(const std::string& app_dir, const CtbuildOptions& options, CtbuildResult* result) {
  *result = CtbuildResult{};
  std::string error;

  // 1. The description, translated in memory; every error of it at once.
  const std::string source = (fs::path(app_dir) / "app.toml").string();
  AppDescription app;
  AppTables tables;
  AppSimulation simulation;
  if (read_app_description_file(source, &app, &error) != 0) {
    if (app.errors.empty()) app.errors.push_back(error);
    result->errors = app.errors;
    result->warnings = app.warnings;
    // The names of what could be read are resolved too, so that one run names those errors
    // as well; a file that does not parse has nothing more to say.
    if (app.tags_complete && !app.station_tables.empty()) {
      build_app_tables(app, &tables, &error);
      for (const std::string& e : tables.errors) {
        // The second pass can meet an error that reading already reported, so each line is added
        // only once.
        if (std::find(result->errors.begin(), result->errors.end(), e) == result->errors.end())
          result->errors.push_back(e);
      }
    }
    return CTBUILD_ERRORS;
  }
  result->warnings = app.warnings;
  // A failure here does not return yet: the tables are still built, so that the errors of both
  // steps appear in one run.
  if (read_app_simulation_file(source, &simulation, &error) != 0) {
    result->errors.push_back(error);
  }
  if (build_app_tables(app, &tables, &error) != 0) {
    for (const std::string& e : tables.errors) result->errors.push_back(e);
  }
  // From here on the error list is empty, so whatever is in it after the check came from the
  // check.
  if (!result->errors.empty()) return CTBUILD_ERRORS;
  const Bytes object = ct_build(tables.object_tables);
  const Bytes config = ct_build(tables.config_tables);

  // 2. Both files under temporary names beside their places.
  const fs::path object_path = fs::path(app_dir) / "ct" / "object.ct";
  const fs::path config_path = fs::path(app_dir) / app.domain / "ct" / "tagrelay.ct";
  // The temporary files lie in the same folders as their targets, which keeps the later rename
  // within one file system.
  const fs::path object_temp = object_path.string() + ".new";
  const fs::path config_temp = config_path.string() + ".new";
  Made made;
  std::error_code ec;
  // Common exit for failures once files or folders may exist. Removing a temporary file that was
  // never written is no error, so it can be called at any step. `why` is added after the findings
  // already in the list.
  auto give_up = [&](const std::string& why, int code) {
    fs::remove(object_temp, ec);
    fs::remove(config_temp, ec);
    made.undo();
    result->errors.push_back(why);
    return code;
  };
  if (!made.make(object_path.parent_path()) || !made.make(config_path.parent_path())) {
    return give_up(app_dir + ": cannot make the folders ct/ and " + app.domain + "/ct/",
                   CTBUILD_ERRORS);
  }
  if (ct_write_file(object_temp.string(), object) != 0 ||
      ct_write_file(config_temp.string(), config) != 0) {
    return give_up(app_dir + ": cannot write " + object_temp.string() + " or " +
                       config_temp.string(),
                   CTBUILD_ERRORS);
  }

  // 3. The check the task's user would run, on what was written, each station placed for its
  // peer; its findings at the description's lines.
  CtCheckInput check = options.catalogue;
  check.object_path = object_temp.string();
  check.config_path = config_temp.string();
  check.element_size = -1;
  // The warnings about destinations without a peer join the others, so they too stop a build with
  // warnings_as_errors.
  peers_of(app, tables, simulation, &check.peers, &result->warnings);
  const CtCheckReport report = ct_check_report(check);
  for (const CtFinding& f : report.findings) {
    (f.warning ? result->warnings : result->errors).push_back(described(f, app, tables));
  }
  if (!result->errors.empty()) {
    return give_up("ctbuild: the check above failed; nothing was written", CTBUILD_ERRORS);
  }
  // Tested after the errors, so a run with both errors and warnings returns CTBUILD_ERRORS.
  if (options.warnings_as_errors && !result->warnings.empty()) {
    result->errors.push_back("ctbuild: warnings above, taken as errors (--warnings-as-errors)");
    return give_up("ctbuild: nothing was written", CTBUILD_WARNINGS);
  }

  // 4. Into place.
  fs::rename(object_temp, object_path, ec);
  if (!ec) fs::rename(config_temp, config_path, ec);
  if (ec) {
    return give_up(app_dir + ": cannot rename the new files into place: " + ec.message(),
                   CTBUILD_ERRORS);
  }
  result->object_path = object_path.string();
  result->config_path = config_path.string();
  return CTBUILD_WRITTEN;
}

int ctbuild(const std::string& app_dir, const int layout_bytes[10], CtbuildResult* result) {
  CtbuildOptions options;
  // An array parameter is only a pointer, so the caller must really supply ten values.
  for (int n = 0; n < 10; ++n) options.catalogue.layout_bytes[n] = layout_bytes[n];
  return ctbuild(app_dir, options, result);
}

int ctbuild_init(const std::string& dir, std::string* error) {
  std::error_code ec;
  const fs::path root(dir);
  // All three names are tested before anything is written, so a refusal leaves the folder as it
  // was.
  for (const char* taken : {"app.toml", "msg", "install"}) {
    if (fs::exists(root / taken, ec)) {
      *error = (root / taken).string() + " exists already; --init writes only into a new folder";
      return 1;
    }
  }
  Made made;
  std::vector<fs::path> written;
  // Files go first, then the folders this run made. A `dir` that existed before stays, since Made
  // records only absent folders.
  auto undo = [&](const std::string& why) {
    for (const fs::path& p : written) fs::remove(p, ec);
    made.undo();
    *error = why;
    return 1;
  };
  for (const StarterFile& file : starter_files()) {
    const fs::path path = root / file.path;
    if (!made.make(path.parent_path())) return undo(path.parent_path().string() + ": cannot be made");
    std::ofstream out(path, std::ios::binary);
    // Recorded before the text is written, so that a half-written file is removed as well.
    written.push_back(path);
    out << file.text;
    // The stream buffers its output; without the flush a full disk might go unnoticed until the
    // destructor, which reports nothing.
    if (!out.flush()) return undo(path.string() + ": cannot be written");
  }
  return 0;
}

}  // namespace sb
