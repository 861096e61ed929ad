// A chaos run: an application of several peers whose faults come and go at random from a
// fixed seed, and a watch that checks the exchange's invariants throughout the run:
//   - every healthy station keeps moving data: the task stores its items at least once in
//     every CHAOS_DATA_WINDOW_S seconds;
//   - never more than one read in flight on a continuous station for longer than a fault lasts
//     (CHAOS_CROWDED_SAMPLES samples in a row), never more than two at all: a duplicated reply
//     that arrives after the next request answers that request for the task, so the peer holds
//     two reads for a round trip while a duplicate fault lasts;
//   - the task's log (at -l1, where every request logs a line) grows in any second by at most
//     CHAOS_LOG_LINES_PER_S lines plus CHAOS_LOG_SLACK of the requests more than the requests
//     the task sent in it (the slack: the file's growth and the kernel's record of requests are
//     sampled at slightly different moments, which at 200 requests a second is a few dozen
//     lines either way);
//   - memory is flat: resident memory grows by at most CHAOS_MEMORY_GROWTH_KB after the
//     warm-up (not checked in sanitizer builds, whose allocators keep freed memory on purpose).
// The ctest entry runs it for ~10 s, the soak (bench/) for minutes, both through sim_run.
//
// The application (chaos_description): a word PLC on node 2 read on a trigger every 0.2 s
// (ST_TRIG, healthy), a word PLC on node 3 read continuously (ST_CONT, healthy), a byte meter
// on the task's own node sending RECEIVE every 100 ms (ST_RECV, healthy), a word PLC on node 5
// read continuously and written by an operator (ST_FAULTY) and a noise peer on node 6 without
// stations. From the seed, every 0.5 s one of the faulty or noise peer's faults starts (error,
// delay, drop, duplicate, truncate, wrong mailbox, swapped header, a repeated query reply, a
// flood, a full mailbox) and is cleared 0.2 to 1.2 s later.
// State: a ChaosWatch per run, on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sb::sim {

inline constexpr double CHAOS_DATA_WINDOW_S = 2.0;
inline constexpr double CHAOS_WARM_UP_S = 2.0;
inline constexpr long CHAOS_LOG_LINES_PER_S = 20;
inline constexpr double CHAOS_LOG_SLACK = 0.15;
inline constexpr int CHAOS_CROWDED_SAMPLES = 4;  // 2 s: longer than any fault of the run
inline constexpr long CHAOS_MEMORY_GROWTH_KB = 2048;

// The healthy and the continuous stations of the chaos application.
extern const char* const CHAOS_HEALTHY[3];
extern const char* const CHAOS_CONTINUOUS[2];

// The app.toml of a chaos run of `seconds` from `seed`.
std::string chaos_description(uint32_t seed, double seconds);

struct ChaosReport {
  std::vector<std::string> violations;  // each with the run's time, at most one per kind a second
  double most_log_lines_per_s = 0;  // beyond the requests of the same second
  long rss_warm_kb = -1, rss_end_kb = -1;
  bool memory_checked = false;
  uint32_t samples = 0;
};

// Watches the next simulation run (g_run) that starts after chaos_watch_start, from its
// warm-up on, every 0.5 s, until stopped. `log_dir`: a folder holding the task's log file
// (TAGRELAY.log) somewhere below it (empty: the log is not watched).
struct ChaosWatch {
  std::string log_dir;
  std::chrono::steady_clock::time_point begun{};  // set by chaos_watch_start
  ChaosReport report;
  std::atomic<bool> running{false};
  std::thread thread;
};
void chaos_watch_start(ChaosWatch* watch);
void chaos_watch_stop(ChaosWatch* watch);

// Resident memory of this process in kB, or -1 where it cannot be read.
long chaos_resident_kb();

}  // namespace sb::sim
