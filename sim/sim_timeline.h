// The operator's timeline and the simulated consumers, run by the host beside the task.
//
// Timeline ([[timeline]] of app.toml): each entry acts at `at` seconds from the start of the
// run, and again every `every` seconds up to `until` (or the end of the run):
//   set      writes `value` (or `text`) into the tag
//   pulse    writes 1, then 0 `pulse_ms` later (a trigger)
//   step     adds `by` to the tag (a set point moved by an operator)
//   hold     writes 1 (a hold tag); release writes 0
//   fault    gives the peer of mailbox `peer` the fault (kind, on, number, times)
//   clear    ends every fault of the peer of that mailbox
//   expect   reads the tag: a number within `tolerance` of `value`, or exactly `text`
//   expect_rate    a station's measure (sim_liveness.h) per second over the `window` seconds
//                  before `at` lies within `low`..`high` (in_flight: the most reads in flight)
//   expect_change  the tag changes within `within` seconds from `at`: a new value, or a change
//                  a task marks (a forced write); met at the change, failed at the deadline
//   fail     the task's next `times` calls of a kernel operation fail with `number` (0: the
//            kernel's injected code); an entry at 0 acts before the task starts
// Tag and station names are resolved once, before the run (element subscripts allowed); an
// unknown name is an error naming the entry's line and field. expect_rate and expect_change
// need the run's liveness monitor (SimTimeline::liveness).
//
// Consumers ([[consumers]]): each watches a sync tag and writes 0 to it `after_ms` after it
// became non-zero, as a task that takes the data and releases the next message would.
//
// State: one record (SimTimeline) per run, owned by the host, with the expectations' results.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "sim/app_setup.h"
#include "sim/peer/peer.h"
#include "sim/sim_liveness.h"
#include "tools/app_simulation.h"

namespace sb::sim {

struct TimelineStep {
  TimelineEntry entry;
  TagRef tag{};          // the tag acted on (not FAULT, CLEAR)
  std::string tag_name;  // as written, for reports
  Peer* peer = nullptr;  // FAULT, CLEAR
  bool message = false;  // the tag is a message tag
  int station = -1;      // EXPECT_RATE: the liveness monitor's station
  bool done_at_start = false;  // a FAIL at 0, applied before the task started
};

struct ExpectationResult {
  int line = 0;
  double at = 0;  // seconds when checked (the entry's time)
  std::string tag;
  std::string expected, actual;
  bool ok = false;
  bool reached = false;  // checked at all (the run lasted until its time)
};

inline constexpr std::size_t TIMELINE_RESULTS_LISTED = 10000;

struct ConsumerState {
  TagRef sync{};
  std::string name;
  int after_ms = 0;
  uint32_t releases = 0;
};

struct SimTimeline {
  LivenessMonitor* liveness = nullptr;  // the run's measures (kept by timeline_prepare)
  std::vector<TimelineStep> steps;
  std::vector<ConsumerState> consumers;
  // One per expectation occurrence, in time order, up to TIMELINE_RESULTS_LISTED; beyond them
  // (a repeating expectation in a run of days) results are counted only, so that memory stays
  // bounded while the counts stay exact.
  std::vector<ExpectationResult> results;
  uint64_t met_unlisted = 0, failed_unlisted = 0;
  std::chrono::steady_clock::time_point start{};
  std::atomic<bool> running{false};
  std::thread thread;
  std::thread consumer_thread;
};

// Resolves the timeline and consumers against the kernel and the peers. 0, or -1 with
// "FILE:LINE: timeline[N].FIELD: reason" in *error.
int timeline_prepare(const AppSimulation& sim, const AppTags& tags, std::vector<Peer>* peers,
                     SimTimeline* out, std::string* error);

// Runs the timeline and the consumers on threads of their own from `start` until
// timeline_stop.
void timeline_start(SimTimeline* timeline, std::chrono::steady_clock::time_point start);
// Stops both threads. Expectations whose time had not come are recorded as not reached.
void timeline_stop(SimTimeline* timeline);

// Checks one expectation against the kernel now.
ExpectationResult timeline_check(const TimelineStep& step, double at);
// Checks an expect_rate entry against the monitor's measures of the window before `at`.
ExpectationResult timeline_check_rate(LivenessMonitor* liveness, const TimelineStep& step,
                                      double at);

// The expectations that failed (reached and not ok), and those not reached whose time lies
// before `horizon` seconds: the run was meant to reach them (a run asked to last less than the
// timeline leaves the later ones out by choice).
int timeline_failures(const SimTimeline& timeline, double horizon);

// One expectation's result into the timeline's record: listed while there is room, else
// counted (one not reached is always listed: one per entry at most, at the run's end).
void timeline_record(SimTimeline* t, ExpectationResult r);

}  // namespace sb::sim
