/*
 * Builds a randomized fault scenario as TOML text and checks a running simulation against it from
 * a second thread. chaos_description extends a fixed application with timeline entries drawn from
 * a seeded generator, so one seed repeats one scenario. chaos_watch_start must come before the
 * run: it stamps the moment by which the thread tells the new run from an earlier one in the
 * global g_run. The thread samples the liveness record, the log and resident memory, and appends
 * violations to the ChaosWatch's report. chaos_watch_stop joins the thread before it touches that
 * report, which has no lock.
 */
#include "sim/sim_chaos.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "sim/sim_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define SB_CHAOS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call in the
// #elif itself.
#define SB_CHAOS_SANITIZED 1
#endif
#endif

namespace sb::sim {

// These must match station mailboxes in APPLICATION: where liveness_station gives a negative
// index, the watch skips the check without a complaint.
const char* const CHAOS_HEALTHY[3] = {"ST_TRIG", "ST_CONT", "ST_RECV"};
// ST_FAULTY is here but not among the healthy ones: faults may stop its data, yet its reads must
// still not pile up.
const char* const CHAOS_CONTINUOUS[2] = {"ST_CONT", "ST_FAULTY"};

namespace {

// Ends after a complete table and a newline, so chaos_description can append further [[timeline]]
// tables directly. The peer names FAULTY_MBX and NOISE_MBX are repeated there and must stay the
// same.
constexpr char APPLICATION[] = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "TRIG_MBX"
kind = "mailbox"
[[tags]]
name = "CONT_MBX"
kind = "mailbox"
[[tags]]
name = "RECV_MBX"
kind = "mailbox"
[[tags]]
name = "FAULTY_MBX"
kind = "mailbox"
[[tags]]
name = "NOISE_MBX"
kind = "mailbox"
[[tags]]
name = "ST_TRIG"
kind = "mailbox"
[[tags]]
name = "ST_CONT"
kind = "mailbox"
[[tags]]
name = "ST_RECV"
kind = "mailbox"
[[tags]]
name = "ST_FAULTY"
kind = "mailbox"
[[tags]]
name = "ST_FOUT"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "T_STATUS"
kind = "analog"
[[tags]]
name = "T_LEVEL"
kind = "analog"
[[tags]]
name = "C_STATUS"
kind = "analog"
[[tags]]
name = "C_LEVEL"
kind = "analog"
[[tags]]
name = "R_STATUS"
kind = "analog"
[[tags]]
name = "R_COUNT"
kind = "analog"
[[tags]]
name = "F_STATUS"
kind = "analog"
[[tags]]
name = "F_LEVEL"
kind = "analog"
[[tags]]
name = "F_TOTAL"
kind = "long"
[[tags]]
name = "FO_STATUS"
kind = "analog"
[[tags]]
name = "F_SP"
kind = "analog"
[[station_tables]]
dest_mailbox = "TRIG_MBX"
[[station_tables.stations]]
mailbox = "ST_TRIG"
read_trigger = "READ"
status_tag = "T_STATUS"
[[station_tables.stations.items]]
tag = "T_LEVEL"
address = 0
conversion = "WORD"
[[station_tables]]
dest_mailbox = "CONT_MBX"
[[station_tables.stations]]
mailbox = "ST_CONT"
read_enabled = 1
status_tag = "C_STATUS"
[[station_tables.stations.items]]
tag = "C_LEVEL"
address = 0
conversion = "WORD"
[[station_tables]]
dest_mailbox = "RECV_MBX"
[[station_tables.stations]]
mailbox = "ST_RECV"
rcv_enabled = 1
status_tag = "R_STATUS"
[[station_tables.stations.items]]
tag = "R_COUNT"
address = 0
conversion = "WORD"
[[station_tables]]
dest_mailbox = "FAULTY_MBX"
[[station_tables.stations]]
mailbox = "ST_FAULTY"
read_enabled = 1
status_tag = "F_STATUS"
[[station_tables.stations.items]]
tag = "F_LEVEL"
address = 0
conversion = "WORD"
[[station_tables.stations.items]]
tag = "F_TOTAL"
address = 2
conversion = "LONG"
[[station_tables.stations]]
mailbox = "ST_FOUT"
write_mode = 1
status_tag = "FO_STATUS"
[[station_tables.stations.items]]
tag = "F_SP"
address = 6
conversion = "WORD"
[[peers]]
mailbox = "TRIG_MBX"
node = 2
count = 8
[[peers]]
mailbox = "CONT_MBX"
node = 3
count = 8
scan_ms = 10
[[peers]]
mailbox = "RECV_MBX"
element_size = 1
count = 8
receive_ms = 100
[[peers]]
mailbox = "FAULTY_MBX"
node = 5
count = 8
scan_ms = 10
[[peers]]
mailbox = "NOISE_MBX"
node = 6
[[timeline]]
at = 0.2
every = 0.2
pulse = "READ"
pulse_ms = 50
[[timeline]]
at = 0.5
every = 0.5
step = "F_SP"
)";

// Picked by index from the seeded generator: reordering or adding a kind changes the scenario of
// every seed.
const char* const KINDS[] = {"error",  "delay",    "drop",  "duplicate", "truncate",
                             "wrong_mailbox", "swap_header", "announce", "flood", "mailbox_full"};
// The order matters: a flood draws from the first three only, so it is never given "write".
const char* const SCOPES[] = {"any", "query", "read", "write"};

// Lines of the task's log below `dir` (0 while there is none).
long count_lines(const std::string& dir) {
  // The error_code overloads keep a missing or changing folder from throwing; the walk just ends.
  std::error_code ec;
  std::string path;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename() == "TAGRELAY.log") path = it->path().string();
  }
  if (path.empty()) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  long lines = 0;
  char buffer[8192];
  // The last, partial block makes read fail but still has a gcount: 20000 bytes come as 8192, 8192
  // and 3616. Only newlines count, so a line still being written is left out.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buffer[i] == '\n';
  }
  return lines;
}

std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

void watch(ChaosWatch* w) {
  using Clock = std::chrono::steady_clock;
  ChaosReport& r = w->report;
  LivenessMonitor* m = &g_run.liveness;
  std::vector<std::pair<double, long>> lines;  // (time, log lines) of the last samples
  double next = CHAOS_WARM_UP_S;
  // Indexed by kind: 0 data, 1 reads in flight, 2 log. Stations share a kind, so when two stall in
  // the same sample only the first is reported. Starting at -10 lets the first complaint through.
  double last_complaint[3] = {-10, -10, -10};
  int crowded[std::size(CHAOS_CONTINUOUS)] = {};  // samples in a row with two reads in flight
  auto complain = [&](int kind, double t, const std::string& what) {
    if (t - last_complaint[kind] < 1.0) return;
    last_complaint[kind] = t;
    r.violations.push_back("t = " + fixed(t) + " s: " + what);
  };
  // The run's measures begin after chaos_watch_start (taken there, not on this thread, which
  // may start after the run did).
  const Clock::time_point begun = w->begun;
  while (w->running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard<std::mutex> guard(m->lock);
      // Passes over a run that began before this watch, and one that has already ended.
      if (m->start < begun || m->ended_s >= 0) continue;
    }
    const double t = liveness_now(m);
    if (t < next) continue;
    // Advances from the schedule, not from t, so a late sample does not shift those after it.
    next += 0.5;
    ++r.samples;
    if (r.rss_warm_kb < 0) r.rss_warm_kb = chaos_resident_kb();
    // The first check is at 4 s, when the window from 2 s to 4 s lies wholly after the warm-up.
    if (t >= CHAOS_WARM_UP_S + CHAOS_DATA_WINDOW_S) {
      for (const char* name : CHAOS_HEALTHY) {
        const int s = liveness_station(*m, name);
        if (s >= 0 && liveness_rate(m, s, RateMeasure::DATA, t - CHAOS_DATA_WINDOW_S, t) <= 0) {
          complain(0, t, std::string(name) + " stored nothing for " + fixed(CHAOS_DATA_WINDOW_S) +
                             " s");
        }
      }
    }
    for (std::size_t c = 0; c < std::size(CHAOS_CONTINUOUS); ++c) {
      const char* name = CHAOS_CONTINUOUS[c];
      const int s = liveness_station(*m, name);
      const double most =
          s < 0 ? 0 : liveness_rate(m, s, RateMeasure::IN_FLIGHT, t - 0.5, t);
      // A duplicated reply that comes after the next request is that request's reply to the
      // task (the layout carries no sequence), so the peer holds two reads for a round trip
      // while the fault lasts (at most 1.2 s); a second chain holds them for good.
      crowded[c] = most > 1 ? crowded[c] + 1 : 0;
      // Three reads complain at once. Two must last: seen at 3.0, 3.5, 4.0 and 4.5 s, they
      // complain at 4.5 s.
      if (most > 2 || crowded[c] >= CHAOS_CROWDED_SAMPLES) {
        complain(1, t, std::string(name) + ": " + fixed(most) + " reads in flight");
      }
    }
    if (!w->log_dir.empty()) {
      lines.push_back({t, count_lines(w->log_dir)});
      while (lines.size() > 1 && t - lines.front().first > 1.01) lines.erase(lines.begin());
      const double span = t - lines.front().first;
      // Samples land up to a poll late. With 2.00, 2.51 and 3.02 s the oldest is 1.02 s back and
      // dropped; the rest span about half a second, too short to judge, and this round is skipped.
      if (span > 0.9) {
        // At -l1 each request logs its line: the bound is the requests of that second and a
        // few lines more (statuses, paced).
        const double from = lines.front().first;
        double requests = 0;
        for (std::size_t s = 0; s < m->stations.size(); ++s) {
          requests += liveness_rate(m, static_cast<int>(s), RateMeasure::REQUESTS, from, t);
        }
        const double rate = (lines.back().second - lines.front().second) / span;
        const double beyond = rate - requests;
        if (beyond > r.most_log_lines_per_s) r.most_log_lines_per_s = beyond;
        // At 200 requests a second the allowance is 20 + 0.15 * 200 = 50 lines: 240 lines pass,
        // 260 complain.
        if (beyond > CHAOS_LOG_LINES_PER_S + CHAOS_LOG_SLACK * requests) {
          complain(2, t, "the log grew by " + fixed(rate) + " lines a second for " +
                             fixed(requests) + " requests");
        }
      }
    }
  }
}

}  // namespace

std::string chaos_description(uint32_t seed, double seconds) {
  // Each draw moves the generator on, so an added, removed or reordered call to between changes
  // everything after it. The standard fixes mt19937's output but not the distribution's, so
  // another standard library may give another scenario for the same seed.
  std::mt19937 random(seed);
  auto between = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::string text = APPLICATION;
  // For 10 s the faults start at 1.0, 1.5 and so on up to 9.0 s.
  for (double at = 1.0; at + 0.5 < seconds; at += 0.5) {
    // Three draws in ten go to the noise peer, which only ever floods.
    const bool noise = between(0, 9) < 3;
    const char* peer = noise ? "NOISE_MBX" : "FAULTY_MBX";
    const char* kind = noise ? "flood" : KINDS[between(0, std::size(KINDS) - 1)];
    const std::string k = kind;
    int number = 0;
    if (k == "error") number = between(30, 90);
    if (k == "delay") number = between(50, 400);
    if (k == "truncate") number = 2;
    if (k == "flood") number = between(50, 300);
    if (k == "mailbox_full") number = between(0, 5);
    const char* scope = k == "flood" ? SCOPES[between(0, 2)]
                        : k == "error" || k == "drop" || k == "delay" || k == "duplicate"
                            ? SCOPES[between(0, 3)]
                            : "any";
    text += "[[timeline]]\nat = " + fixed(at) + "\nfault = \"" + k + "\"\npeer = \"" + peer +
            "\"\non = \"" + scope + "\"\nnumber = " + std::to_string(number) + "\n";
    // May fall after the same peer's next fault has started, since faults come every 0.5 s; the
    // entry names the peer, not the fault.
    const double clear = at + between(2, 12) / 10.0;
    text += "[[timeline]]\nat = " + fixed(clear) + "\nclear = \"" + peer + "\"\n";
  }
  return text;
}

void chaos_watch_start(ChaosWatch* w) {
  w->report = ChaosReport{};
  w->begun = std::chrono::steady_clock::now();
  w->running = true;
  // Comes last, because watch returns at once if it finds running false. The ChaosWatch must
  // outlive the thread, and a second start needs a stop before it: assigning over a joinable
  // std::thread terminates the program.
  w->thread = std::thread(watch, w);
}

void chaos_watch_stop(ChaosWatch* w) {
  w->running = false;
  if (w->thread.joinable()) w->thread.join();
  ChaosReport& r = w->report;
  r.rss_end_kb = chaos_resident_kb();
#if defined(SB_CHAOS_SANITIZED)
  r.memory_checked = false;
#else
  // False when no sample was taken, as in a run shorter than the warm-up, or where resident memory
  // cannot be read.
  r.memory_checked = r.rss_warm_kb > 0 && r.rss_end_kb > 0;
  if (r.memory_checked && r.rss_end_kb - r.rss_warm_kb > CHAOS_MEMORY_GROWTH_KB) {
    r.violations.push_back("resident memory grew by " +
                           std::to_string(r.rss_end_kb - r.rss_warm_kb) + " kB after the warm-up");
  }
#endif
}

long chaos_resident_kb() {
#if defined(_WIN32)
  return -1;
#else
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  // The second field of statm counts pages: 2500 pages of 4096 bytes give 10000 kB.
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
#endif
}

}  // namespace sb::sim
