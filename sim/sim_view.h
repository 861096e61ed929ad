// What the host shows of a run: a live line per station, the summary at the end, the summary
// as JSON, and a plot of the item tags over the run as a plain SVG file.
//
// Per station, from its peer's counters and the kernel:
//   reads, writes, receives  requests the peer answered for it (reads include read signals on
//                            the own node), and RECEIVE messages it sent it
//   errors                   error replies the peer sent it
//   status                   the station's status tag (when it has one)
//   held                     messages for the station waiting in the task's own mailbox
//   rtt                      from the task's put of a request for it (or a peer's of a RECEIVE) to
//                            the task's next write of its status, ready or sync tags, both as the
//                            kernel saw them (the liveness monitor's observer), not when the view
//                            looked; the view's own task "SIM_VIEW" sees the reports as changes
// The view samples every item tag ten times a second for the plot and marks the times at
// which the counters moved (one mark of a kind per 100 ms). Both are a ring of the last
// VIEW_RING_S seconds, so that a run of days keeps what a run of ten minutes keeps; the plot
// then shows those last minutes and says so. The summary's figures (counts, mean rtt) are
// running totals of the whole run.
//
// Modes: LIVE redraws the lines in place at most five times a second (standard output a
// terminal that takes cursor movements); PLAIN writes the lines every second; QUIET shows
// nothing while the run lasts. Above the stations: the run's time and the task's message tag.
//
// The task writes its console lines to the same terminal. While view_attach_console holds, they
// pass through the view: LIVE erases its lines, writes the task's below what was there before
// and draws its own again under them, so that the scrollback keeps every task line and the
// stations stay at the bottom; PLAIN writes them as they come; QUIET drops them (only the
// summary shows). The summary and the JSON add each station's rates and liveness
// (sim_liveness.h) and the task's posts, as the host filled them in at the end. State: one
// SimView per run, owned by the host; the console's route to it is process-wide (one run at a
// time).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "sim/app_setup.h"
#include "sim/peer/peer.h"
#include "sim/sim_liveness.h"
#include "sim/sim_timeline.h"

namespace sb::sim {

enum class ViewMode { LIVE, PLAIN, QUIET };

inline constexpr double VIEW_RING_S = 600;     // the samples and marks kept: the last 10 minutes
inline constexpr double VIEW_MARK_S = 0.1;     // one mark of a kind per this much time

struct ItemTrack {
  std::string name;
  TagRef ref{};
  bool text = false;
  std::deque<std::pair<double, double>> samples;  // (seconds, value) of number tags
  std::string last_text;                           // message tags: the last value sampled
};

struct StationEvent {
  double at;
  char kind;  // 'r' read, 'w' write, 'v' receive, 'e' error reply
};

struct StationView {
  std::string name;
  TagRef mailbox{};
  TagRef status{};
  bool has_status = false;
  std::vector<TagRef> completions;  // status, ready and sync tags
  // The simulated peer that serves the station and counts its transfers; null for a peer of
  // its own process (tagrelay-modbus, one written by others), whose counts are not seen here:
  // "-", null in JSON.
  Peer* peer = nullptr;
  PeerStationStats counts;
  double status_value = 0;
  uint32_t held = 0;
  double rtt_ms = -1;  // the last one; -1 none yet
  double rtt_total_ms = 0;
  uint32_t rtt_count = 0;
  std::chrono::steady_clock::time_point last_completion{};
  double first_completion_s = -1;  // seconds into the run of its first report; -1 none yet
  std::vector<ItemTrack> items;
  std::deque<StationEvent> events;
  long long last_mark[4] = {-1, -1, -1, -1};  // of r, w, v, e: the mark period of the last one
  StationLiveness live;  // filled in by the host at the end
};

struct SimView {
  std::vector<StationView> stations;
  TagRef own_mailbox{};
  TagRef message_tag{};  // the task's message tag, shown beside the time
  bool has_message = false;
  int16_t task_id = -1;
  ViewMode mode = ViewMode::QUIET;
  std::FILE* out = nullptr;
  std::chrono::steady_clock::time_point start{};
  std::atomic<bool> running{false};
  std::thread thread;
  std::mutex output;        // the view's lines and the task's console lines, one at a time
  std::mutex state;         // the stations' figures and samples: written by the view's look,
                            // read by the web view (sim_web.h) while the run lasts
  std::string block;        // the lines last drawn (LIVE), drawn again below each task line
  int block_lines = 0;
  int lines_drawn = 0;      // lines of the block on the terminal now, above the cursor
  bool line_open = false;   // console text without its line end yet: no block below it
  bool measured = false;  // the stations' `live` and `task_live` are filled in
  TaskLiveness task_live;
  LivenessMonitor* liveness = nullptr;  // the run's: the stations' round trips, in their order
};

// True when the stream is a terminal.
bool view_is_terminal(std::FILE* stream);
// True when the stream is a terminal that takes the live view's cursor movements. On Windows
// this turns on the console's virtual-terminal processing, where the console has it.
bool view_terminal_takes_movements(std::FILE* stream);

// The task's console output through `view` (above), until view_detach_console.
void view_attach_console(SimView* view);
void view_detach_console();

// The stations of the description with their peers and tags. 0, or -1 with a reason.
int view_prepare(const AppTags& tags, std::vector<Peer>* peers, SimView* view, std::string* error);

// Samples and draws on a thread of its own from `start` until view_stop (which takes a last
// sample).
void view_start(SimView* view, std::chrono::steady_clock::time_point start);
void view_stop(SimView* view);

// One line of a station as the live view shows it, under 80 columns, and the heading above.
std::string view_station_line(const StationView& station);
std::string view_header_line();
// The one line under the stations that says what rtt and held mean (and "-" in the counts,
// when a station has no simulated peer), under 80 columns.
std::string view_legend_line(bool uncounted = false);

// The summary: a table per station, every item tag's final value, the consumers, the
// expectations, the task's status and message.
std::string view_summary(const SimView& view, const SimTimeline& timeline, double seconds,
                         int exit_code, const std::string& task_status,
                         const std::string& task_message);
std::string view_json(const SimView& view, const SimTimeline& timeline, double seconds,
                      int exit_code, const std::string& task_status,
                      const std::string& task_message);
std::string view_svg(const SimView& view, double seconds);
// The live state as JSON, for the web view: the time, the task's message, and per station the
// figures of its line (status null until its first report, the last rtt) and its item tags'
// values now. The caller holds view.state while the view runs.
std::string view_live_json(const SimView& view, double seconds);

// The view's bookkeeping at `t` seconds of the run, each older entry than VIEW_RING_S before
// `t` dropped: a sample of a number item tag, and the counters' moves as marks (`kind` r, w, v
// or e; one per VIEW_MARK_S).
void view_record_sample(ItemTrack* item, double t, double value);
void view_record_marks(StationView* station, double t, char kind, uint32_t moved);
// Bytes a station's samples and marks hold (their bound: VIEW_RING_S of each).
std::size_t view_history_bytes(const StationView& station);

// What the liveness monitor should watch of the view's stations.
std::vector<LivenessStationSpec> view_liveness_specs(const SimView& view);

// The final value of an item tag as the summary shows it (a text quoted, its control bytes as
// \xNN, the rest from the platform's code page to UTF-8).
std::string view_value_text(TagRef ref);

}  // namespace sb::sim
