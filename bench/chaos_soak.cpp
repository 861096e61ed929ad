// The chaos soak: the chaos run of sim/sim_chaos.h (several peers, faults at random from a seed,
// the exchange's invariants watched throughout) for minutes rather than the ten seconds of its
// ctest entry. The application is written to a folder of its own (the demo's catalogue copied,
// both .ct files built), run through the simulation host with the task logging at -l1.
//
// Reported: each violation of an invariant with its time, the most log lines in one second,
// resident memory after the warm-up and at the end, and the summary of the run (per station:
// requests a second, the most reads in flight, the longest time without new data, statuses).
// Exit code 1 when an invariant did not hold.
//
// Usage: tagrelay_chaos_soak [--seconds N] [--seed S] [--keep DIR]. Not a test: run by hand,
// figures go to docs/simulation.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/sim_chaos.h"
#include "sim/sim_run.h"
#include "tools/ct_check.h"
#include "tools/ctbuild.h"
#include "tools/ct_writer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  double seconds = 120;
  unsigned seed = 17;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
  }
  if (seconds <= 0) seconds = 120;
  const fs::path dir = keep.empty() ? fs::path(sb::make_temp_directory()) : fs::path(keep);
  const fs::path saved = fs::current_path();
  std::error_code ec;
  fs::create_directories(dir / "app/msg/en", ec);
  fs::create_directories(dir / "app/install", ec);
  const fs::path demo = fs::path(SB_SOURCE_DIR) / "examples/demo";
  for (const char* file : {"install/mvlang.lst", "msg/en/master.txt", "msg/en/tagrelay.txt"}) {
    fs::copy_file(demo / file, dir / "app" / file, fs::copy_options::overwrite_existing, ec);
  }
  fs::current_path(dir);
  {
    std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
    file << sb::sim::chaos_description(seed, seconds);
  }
  sb::CtCheckInput layouts;
  sb::load_catalogue_layouts("app", &layouts);
  sb::CtbuildResult built;
  if (sb::ctbuild("app", layouts.layout_bytes, &built) != 0) {
    std::fprintf(stderr, "chaos soak: %s\n", built.errors.empty() ? "ctbuild failed" : built.errors[0].c_str());
    return 1;
  }
  sb::sim::SimOptions options;
  options.app_dir = "app";
  options.arguments = "-l1";
  options.seconds = seconds;
  sb::sim::ChaosWatch watch;
  watch.log_dir = "app";
  sb::sim::chaos_watch_start(&watch);
  sb::sim::SimRunResult result;
  std::string error;
  const int code = sb::sim::sim_run(options, "tagrelay-sim", nullptr, &result, &error);
  sb::sim::chaos_watch_stop(&watch);
  fs::current_path(saved);
  const sb::sim::ChaosReport& r = watch.report;
  std::printf("chaos soak: %.1f s, seed %u, run exit code %d%s%s\n", result.seconds, seed, code,
              error.empty() ? "" : ": ", error.c_str());
  for (const std::string& v : r.violations) std::printf("  VIOLATION %s\n", v.c_str());
  std::printf("  %u samples; log: at most %.0f lines in one second beyond its requests\n",
              r.samples, r.most_log_lines_per_s);
  std::printf("  resident memory: %ld kB after the warm-up, %ld kB at the end (%+ld kB)\n",
              r.rss_warm_kb, r.rss_end_kb, r.rss_end_kb - r.rss_warm_kb);
  std::fputs(result.summary.c_str(), stdout);
  if (keep.empty()) sb::remove_directory(dir.string());
  const bool ok = code == 0 && r.violations.empty();
  std::printf(ok ? "chaos soak passed\n" : "chaos soak FAILED\n");
  return ok ? 0 : 1;
}
