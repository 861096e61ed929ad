/*
 * Gathers what the check needs from an application folder besides the two table files: the time
 * layout lengths, the domain and the peers. The functions do not depend on each other, but
 * load_catalogue_layouts reloads the process-wide catalogue and may set MVPATH.
 */
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ct_file.h"
#include "config/object_table.h"
#include "convert/time_layout.h"
#include "platform/fs/environment.h"
#include "runtime/catalogue.h"
#include "tools/app_description.h"
#include "tools/app_simulation.h"
#include "tools/ct_check.h"

namespace sb {

void load_catalogue_layouts(const std::string& app_dir, CtCheckInput* input) {
  const char* path = std::getenv("MVPATH");
  const char* home = std::getenv("MVHOME");
  // path and home keep what was found before this call, so the note below can still say that
  // MVPATH was unset.
  if (path == nullptr && home == nullptr) env_set("MVPATH", app_dir.c_str());
  reset_catalogue();
  reset_time_layouts();
  load_catalogue("master");
  // Only this result is kept: a negative one puts "not found" into the note.
  const int task_keys = load_catalogue("tagrelay");
  load_catalogue((app_dir + "/msg/TAGRELAY.txt").c_str());
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    // A layout that does not load gets length 0, which the checker counts as missing.
    input->layout_bytes[n] = load_time_layout(n) == 0 ? time_layout(n)->byte_count : 0;
  }
  input->layouts_from_catalogue = true;
  std::string language = catalogue_state().language;
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Language "DE" gives "msg/de/tagrelay.txt"; an empty language gives "msg/tagrelay.txt" without
  // a doubled slash.
  const std::string file = "msg/" + language + (language.empty() ? "" : "/") + "tagrelay.txt";
  std::string list;
  if (path != nullptr) {
    list = std::string("MVPATH=") + path;
  } else if (home != nullptr) {
    list = std::string("MVHOME=") + home;
  } else {
    list = "APPDIR " + app_dir + " (MVPATH unset)";
  }
  input->catalogue_note = "looked for " + file + (task_keys < 0 ? ", not found," : "") + " in " +
                          list + ", and " + app_dir + "/msg/TAGRELAY.txt";
}

std::string app_domain(const std::string& app_dir, std::string* source) {
  const char* env = std::getenv("MVDOMAIN");
  // A variable that is set but empty counts as unset.
  if (env != nullptr && *env != 0) {
    if (source != nullptr) *source = "MVDOMAIN";
    return env;
  }
  std::string domain;
  if (read_description_domain(app_dir + "/app.toml", &domain) == 0) {
    if (source != nullptr) *source = "app.toml";
    return domain;
  }
  if (source != nullptr) *source = "default";
  return "main";
}

std::vector<PeerGeometry> described_peers(const std::string& app_dir) {
  std::vector<PeerGeometry> peers;
  AppSimulation simulation;
  std::string error;
  // An unreadable description gives an empty list, and the error text is dropped.
  if (read_app_simulation_file(app_dir + "/app.toml", &simulation, &error) != 0) return peers;
  CtFile objects{};
  if (ct_open(&objects, "", (app_dir + "/ct/object.ct").c_str()) != CT_OK) return peers;
  for (std::size_t i = 0; i < simulation.peers.size(); ++i) {
    const PeerDescription& d = simulation.peers[i];
    unsigned char record[OBJECT_RECORD_SIZE] = {};
    // A peer whose mailbox is not found is left out. Since i still counts the description's
    // entries, "peers[2]" names the right one even when peers[1] was skipped.
    if (ct_find_record(&objects, d.mailbox.c_str(), record, sizeof record) != 0) continue;
    PeerGeometry p;
    p.mailbox = object_record_decode(record).tag_ref;
    p.element_size = d.element_size;
    p.bit_origin1 = d.bit_origin1;
    p.block_known = true;
    p.start = d.start;
    p.count = d.count;
    p.source = "peers[" + std::to_string(i) + "] of app.toml";
    peers.push_back(p);
  }
  ct_close(&objects);
  return peers;
}

}  // namespace sb
