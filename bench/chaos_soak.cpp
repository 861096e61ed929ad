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
// Usage: tagrelay_chaos_soak [--seconds N] [--seed S] [--keep DIR] (USAGE below). Not a test:
// run by hand, figures go to docs/simulation.md.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_cli.h"
#include "sim/sim_chaos.h"
#include "sim/sim_run.h"
#include "tools/ct_check.h"
#include "tools/ctbuild.h"
#include "tools/ct_writer.h"

namespace fs = std::filesystem;

namespace {

const char USAGE[] =
    "usage: tagrelay_chaos_soak [--seconds N] [--seed S] [--keep DIR]\n"
    "\n"
    "Runs the simulation's chaos run (several peers, faults at random from the seed, the\n"
    "exchange's invariants watched throughout) for N seconds, the task logging at -l1, and\n"
    "reports each violation, the log's rate, resident memory and the run's summary. Exit code\n"
    "1 when an invariant did not hold.\n"
    "\n"
    "  --seconds N   the run's length in seconds (default 120)\n"
    "  --seed S      the seed of the faults, a whole number from 0 to 4294967295 (default 17)\n"
    "  --keep DIR    write the application and the task's log into DIR and keep them (default:\n"
    "                a temporary folder, removed at the end)\n"
    "  --help, -h    this text\n"
    "  --version     the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n";

}  // namespace

int main(int argc, char** argv) {
  enum { SECONDS = 1, SEED, KEEP };
  sb::CliArgs args;
  int code = 0;
  if (!bench::read_command_line(
          argc, argv, "tagrelay_chaos_soak", USAGE,
          {{"seconds", 0, true, SECONDS}, {"seed", 0, true, SEED}, {"keep", 0, true, KEEP}}, &args,
          &code)) {
    return code;
  }
  double seconds = 120;
  uint32_t seed = 17;
  std::string keep;
  for (const sb::CliFound& found : args.options) {
    std::string problem;
    if (found.id == SECONDS) problem = bench::seconds_value(found.value, 0, &seconds);
    if (found.id == SEED) problem = bench::seed_value(found.value, &seed);
    if (found.id == KEEP) {
      keep = found.value;
      if (keep.empty()) problem = "--keep needs a folder";
    }
    if (!problem.empty()) return sb::cli_usage_error(stderr, "tagrelay_chaos_soak", problem);
  }
  std::printf("chaos soak: %g s, seed %u\n", seconds, static_cast<unsigned>(seed));
  std::fflush(stdout);
  const fs::path dir = keep.empty() ? fs::path(sb::make_temp_directory()) : fs::path(keep);
  const fs::path saved = fs::current_path();
  std::error_code ec;
  for (const char* folder : {"app/msg/en", "app/install"}) {
    if (!dir.empty()) fs::create_directories(dir / folder, ec);
    if (dir.empty() || ec) {
      std::fprintf(stderr, "chaos soak: cannot make the application's folder in '%s': %s\n",
                   sb::cli_shown(dir.string()).c_str(),
                   ec ? ec.message().c_str() : "no temporary folder");
      return 1;
    }
  }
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
    std::fprintf(stderr, "chaos soak: %s\n",
                 built.errors.empty() ? "ctbuild failed" : built.errors[0].c_str());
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
  code = sb::sim::sim_run(options, "tagrelay-sim", nullptr, &result, &error);
  sb::sim::chaos_watch_stop(&watch);
  fs::current_path(saved);
  const sb::sim::ChaosReport& r = watch.report;
  std::printf("chaos soak: %.1f s, seed %u, run exit code %d%s%s\n", result.seconds,
              static_cast<unsigned>(seed), code, error.empty() ? "" : ": ", error.c_str());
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
