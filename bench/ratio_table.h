// A console reporter that keeps the min and median of every benchmark run with repetitions and,
// after the run, prints measured figures against their floors from that one run: the ratio of
// the two, min and median side by side, so that a shared and noisy machine moves both sides of
// a comparison together.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Repetitions with the min beside the median, aggregates only, real time.
template <typename B>
B* repeated(B* b, int repetitions) {
  return b->Repetitions(repetitions)
      ->ComputeStatistics("min", minimum)
      ->ReportAggregatesOnly(true)
      ->UseRealTime();
}

struct Figures {
  double min = 0, median = 0;  // in the benchmark's own time unit
  double unit_ns = 1;          // nanoseconds per unit
  const char* unit = "";
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate) continue;
      const auto& name = run.run_name;
      std::string key = name.function_name + (name.args.empty() ? "" : "/" + name.args);
      Figures& f = figures_[key];
      if (run.aggregate_name == "min") f.min = run.GetAdjustedRealTime();
      if (run.aggregate_name == "median") f.median = run.GetAdjustedRealTime();
      f.unit = benchmark::GetTimeUnitString(run.time_unit);
      f.unit_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  const Figures* find(const char* name) const {
    auto it = figures_.find(name);
    if (it == figures_.end() || it->second.min <= 0 || it->second.median <= 0) return nullptr;
    return &it->second;
  }

  static void print_heading() {
    std::printf("\n%-44s %-36s %10s %10s %7s %7s   %s\n", "measured", "against", "min us",
                "median us", "min x", "med x", "target");
  }

  // measured / floor, min and median.
  void print_ratio(const char* measured, const char* floor, const char* target) const {
    const Figures* m = find(measured);
    const Figures* f = find(floor);
    if (m == nullptr || f == nullptr) return;  // filtered out of this run
    std::printf("%-44s %-36s %10.3f %10.3f %7.2f %7.2f   %s\n", measured, floor,
                m->min * m->unit_ns / 1000, m->median * m->unit_ns / 1000,
                (m->min * m->unit_ns) / (f->min * f->unit_ns),
                (m->median * m->unit_ns) / (f->median * f->unit_ns), target);
  }

  // measured against factor x floor + extra_us: the ratio printed is measured / bound, so that
  // 1.00 or less meets it.
  void print_bound(const char* measured, const char* floor, double factor, double extra_us,
                   const char* target) const {
    const Figures* m = find(measured);
    const Figures* f = find(floor);
    if (m == nullptr || f == nullptr) return;
    const double bound_min = factor * f->min * f->unit_ns + extra_us * 1000;
    const double bound_median = factor * f->median * f->unit_ns + extra_us * 1000;
    std::printf("%-44s %-36s %10.3f %10.3f %7.2f %7.2f   %s\n", measured, floor,
                m->min * m->unit_ns / 1000, m->median * m->unit_ns / 1000,
                m->min * m->unit_ns / bound_min, m->median * m->unit_ns / bound_median, target);
  }

 private:
  std::map<std::string, Figures> figures_;
};

}  // namespace bench
