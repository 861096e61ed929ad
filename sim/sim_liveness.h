// Rates and liveness of a run, measured from outside the task: the kernel's traffic (every
// message a task puts or takes, every tag element it writes: mvk_set_observer) and the peers'
// word on read signals taken up and answers a fault kept from a station (peer_set_observer).
//
// Per station, in buckets of 100 ms from the run's start:
//   requests   QUERY, READ_REQUEST and WRITE_REQUEST the task sent for it, and read signals
//              (forced writes of the station's mailbox tag, a read on the task's own node)
//   reads      READ_REQUEST and read signals; writes: WRITE_REQUEST
//   data       MV_WRITE calls of the task that stored any of the station's item tags
//   statuses   the task's writes of the station's status tag (also of the same value)
//   in flight  reads sent and not yet answered: +1 per read sent (read signals given before the
//              peer takes up the first are one read, as the peer sees them); -1 per READ_REPLY or
//              READ_ERROR the task takes for the station (a duplicated reply's copies, marked
//              by the peer, do not count) and per answer a fault kept from it (dropped, or
//              naming another mailbox). The most at once is kept per bucket and for the run.
// A reply is the station's when it names the station's mailbox, or the reference by which its
// peer (the sender) names the station (PeerConfig::reference). Task-wide: posts, the task's
// writes of its message tag (each status post writes it once).
// Round trip: from the task's put of a READ_REQUEST or WRITE_REQUEST for the station (or its
// read signal, or a peer's put of a RECEIVE for it) to the task's next write of any of the
// station's completion tags (status, ready, sync), both as the kernel sees them: the first
// request since the last completion starts it, so that a reply held for a consumer counts its
// wait too. QUERY is not timed (its reply reports no completion).
// The longest time without new data: the longest stretch between the run's start, each data
// store and the end (or now, while the run lasts).
//
// Memory: the buckets are a ring of the last LIVENESS_RING_S seconds (a slot per bucket, taken
// as the run reaches it), so that a run of days keeps what a run of ten minutes keeps. What
// the summary gives of the whole run (totals, the most in one second, the most in flight, the
// longest time without data) is kept as it goes, exact whatever the run's length. Rates over a
// window (liveness_rate, the timeline's expect_rate) are exact within the ring's span; the
// timeline refuses a longer window.
//
// State: one LivenessMonitor per run (the host's), guarded by its own lock, which is taken
// inside the kernel's and the peers' locks and never around them. Only one monitor observes at
// a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "sim/peer/peer.h"
#include "tools/app_simulation.h"

namespace sb::sim {

inline constexpr double LIVENESS_BUCKET_S = 0.1;
inline constexpr double LIVENESS_RING_S = 600;  // the buckets kept: the last ten minutes
inline constexpr std::size_t LIVENESS_RING_BUCKETS = 6000;

// One measure's buckets: bucket b at slots[b % LIVENESS_RING_BUCKETS] while b lies within the
// ring's span behind the newest bucket; with its total and the most in any ten buckets in a
// row (one second) over the whole run.
struct BucketRing {
  std::vector<uint32_t> slots;  // grows to LIVENESS_RING_BUCKETS, then wraps
  std::size_t newest = 0;       // the newest bucket reached
  uint64_t total = 0;
  uint64_t peak = 0;  // the most in one second among the seconds that end before `newest`
};

// What the summary and the JSON give of a station.
struct StationLiveness {
  uint32_t requests = 0, reads = 0, writes = 0, data = 0, statuses = 0;
  double requests_per_s = 0;       // over the run
  double peak_requests_per_s = 0;  // the most in any one second of it
  double peak_statuses_per_s = 0;
  uint32_t most_reads_in_flight = 0;
  double longest_without_data_s = 0;
};
struct TaskLiveness {
  uint32_t posts = 0;
  double posts_per_s = 0, peak_posts_per_s = 0;
};

struct LivenessStationState {
  std::string name;
  TagRef mailbox{};
  // Per bucket, by RateMeasure: requests, reads, writes, data, statuses; and the most reads in
  // flight within the bucket (a bucket passed without an event holds what was in flight).
  std::array<BucketRing, 6> buckets;
  uint32_t in_flight = 0, most_in_flight = 0;
  bool signal_pending = false;  // a read signal the peer has not taken up yet
  uint64_t data_call = 0, status_call = 0;  // the last call counted
  double last_data_s = 0, longest_gap_s = 0;
  std::array<uint32_t, 5> totals{};
  double request_s = -1;  // the request the next completion answers; -1 none
  uint64_t completion_call = 0;
  double rtt_last_ms = -1, rtt_total_ms = 0;
  uint32_t rtt_count = 0;
};

// A station's round trips so far: the last (-1 none yet), their sum and count.
struct LivenessRtt {
  double last_ms = -1;
  double total_ms = 0;
  uint32_t count = 0;
};

struct LivenessPeer {
  int16_t task_id = -1;
  bool has_reference = false;
  TagRef reference{};
  std::vector<int> stations;  // the monitor's station index of each of the peer's stations
};

struct LivenessMonitor {
  std::mutex lock;
  std::chrono::steady_clock::time_point start{};
  double ended_s = -1;  // set by liveness_stop
  std::vector<LivenessStationState> stations;
  std::vector<LivenessPeer> peers;
  std::unordered_map<uint32_t, std::vector<int>> item_owner, status_owner,
      completion_owner;  // tag -> stations
  std::unordered_map<uint32_t, int> mailbox_owner;                          // station mailbox
  std::unordered_map<uint32_t, uint32_t> changes;  // watched tags: changes a task made
  TagRef message_tag{};
  bool has_message = false;
  BucketRing posts;
  uint64_t post_call = 0;
  // Seconds of the run now; empty: the steady clock since `start`. Tests give a clock of
  // their own to run hours of bookkeeping in moments.
  std::function<double()> clock;
};

struct LivenessStationSpec {
  std::string name;
  TagRef mailbox{};
  bool has_status = false;
  TagRef status{};
  std::vector<TagRef> items;
  std::vector<TagRef> completions;  // status, ready and sync tags: they end a round trip
};

// The stations to watch, the peers that answer them and the task's message tag.
void liveness_prepare(const std::vector<LivenessStationSpec>& stations,
                      const std::vector<Peer>& peers, const TagRef* message_tag,
                      LivenessMonitor* monitor);
// Counts the changes tasks make to `tag` (liveness_changes).
void liveness_watch(LivenessMonitor* monitor, TagRef tag);

// The observers liveness_start sets (the kernel's and the peers'); tests call them directly.
void liveness_observe_kernel(const MvkEvent& event, void* monitor);
void liveness_observe_peer(PeerEvent event, TagRef station, void* monitor);

// Observes from `start` until liveness_stop.
void liveness_start(LivenessMonitor* monitor, std::chrono::steady_clock::time_point start);
void liveness_stop(LivenessMonitor* monitor);

// The station's index of that mailbox name, or -1.
int liveness_station(const LivenessMonitor& monitor, const std::string& name);

// Per second over [from_s, to_s) of the run (whole buckets; IN_FLIGHT: the most reads in flight
// at once within it). A window reaching back past the ring's span is cut to the span.
double liveness_rate(LivenessMonitor* monitor, int station, RateMeasure measure, double from_s,
                     double to_s);
// The station's round trips so far.
LivenessRtt liveness_rtt(LivenessMonitor* monitor, int station);
// Changes a task made to a watched tag so far (0 for one not watched).
uint32_t liveness_changes(LivenessMonitor* monitor, TagRef tag);
// Seconds since the run's start (the end once stopped).
double liveness_now(LivenessMonitor* monitor);

// Bytes the monitor's buckets hold (its bound: LIVENESS_RING_BUCKETS slots per measure).
std::size_t liveness_bucket_bytes(const LivenessMonitor& monitor);

// The figures of a station, and the task's, up to now (or the end).
StationLiveness liveness_figures(LivenessMonitor* monitor, int station);
TaskLiveness liveness_task_figures(LivenessMonitor* monitor);

}  // namespace sb::sim
