// Loading the task's configuration at start-up: the configuration table file
// "{MVDOMAIN}/ct/tagrelay.ct" under "{MVAPP}" into the runtime records (station_table.h), with
// the mailbox link opened, every station registered and queried, and every trigger, control
// tag, item tag and the own mailbox registered with the change dispatcher.
//
// Tables by index position: 0 the task table (its 16-byte header only), then station tables
// (index type 1) and item tables (any other type); an item table belongs to the station of its
// header's mailbox among the stations registered before it. Any error that leaves the
// configuration unusable is fatal: its status key with status 0 and its arguments, then
// stop_task(1); the CT file is closed first. Tolerated: a block-write trigger that is not a
// digital tag ("NO_BWTRIGGER", loading goes on), an item table of no station (skipped; so is
// one naming the task's own mailbox, entry 0, which has no block), and change flags of item
// tags that cannot be cleared ("MV_CLEAR_CHG", status 2).
//
// A second item table for a station extends it: its items follow the earlier ones, so the
// registrations already made for the earlier items keep naming the same items.
//
// Callbacks carry station_user_word / item_user_word (station_table.h). Every registration
// that fails for memory is fatal ("NOMEMORY"): a trigger or item that silently stayed
// unregistered would lose its transfers. At the end each station block gets its conversion
// plan for its current element format (null when memory was short: it then converts item by
// item).
#pragma once

#include "config/ct_file.h"

namespace sb {

inline constexpr char CONFIGURATION_DIRECTORY[] = "{MVAPP}";
inline constexpr char CONFIGURATION_FILE[] = "{MVDOMAIN}/ct/tagrelay.ct";

// The loading's own state: the configuration file while it is open, so that a fatal stop
// closes it.
struct LoadingState {
  CtFile file;
  uint16_t table;  // index position of the table being loaded
};
extern LoadingState g_loading;

// Start-up step 8. Returns only when the whole file has loaded; otherwise the task has
// stopped with exit code 1.
void load_configuration();

// The current table of `file` as a station table / an item table (steps of load_configuration;
// fatal errors stop the task).
void load_station_table(CtFile* file);
void load_item_table(CtFile* file);

// Releases what loading obtained outside the runtime records: each station block's conversion
// plan (set to null) and the configuration file if a load was cut short. Call it before
// reset_records when the task-wide state is reset.
void release_loaded_configuration();

}  // namespace sb
