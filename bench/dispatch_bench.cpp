// Registration speed of the watch table: loading registers every item tag of the
// configuration, up to the table's 65535 entries, before the task can run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch/watch_table.h"

namespace {

int noop(uint32_t, TaskValue) { return 0; }

std::vector<TagRef> distinct_tags(std::size_t n, bool shuffled) {
  std::vector<TagRef> tags;
  tags.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    tags.push_back({static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i / 5)});
  }
  std::sort(tags.begin(), tags.end(),
            [](TagRef a, TagRef b) { return sb::compare_tags(a, b) < 0; });
  if (shuffled) std::shuffle(tags.begin(), tags.end(), std::mt19937(7));
  return tags;
}

// One call with the whole list, as an item table is registered.
void BM_RegisterBatch(benchmark::State& state) {
  const auto tags = distinct_tags(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    sb::watch_tags(tags.data(), nullptr, static_cast<uint16_t>(tags.size()), noop);
    state.PauseTiming();
    sb::reset_watch_table();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegisterBatch)
    ->ArgsProduct({{1024, 65535}, {0, 1}})
    ->ArgNames({"tags", "shuffled"})
    ->Unit(benchmark::kMillisecond);

// One call per tag, as triggers and control tags are registered.
void BM_RegisterOneByOne(benchmark::State& state) {
  const auto tags = distinct_tags(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    for (const TagRef& tag : tags) sb::watch_tags(&tag, nullptr, 1, noop);
    sb::settle_watch_table();  // as loading does at its end
    state.PauseTiming();
    sb::reset_watch_table();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegisterOneByOne)
    ->ArgsProduct({{1024, 65535}, {0, 1}})
    ->ArgNames({"tags", "shuffled"})
    ->Unit(benchmark::kMillisecond);

// Adding callbacks to tags that are all watched already (several stations share a trigger).
void BM_RegisterOntoWatched(benchmark::State& state) {
  const auto tags = distinct_tags(65535, true);
  sb::watch_tags(tags.data(), nullptr, static_cast<uint16_t>(tags.size()), noop);
  for (auto _ : state) {
    sb::watch_tags(tags.data(), nullptr, static_cast<uint16_t>(tags.size()), noop);
  }
  state.SetItemsProcessed(state.iterations() * 65535);
  sb::reset_watch_table();
}
BENCHMARK(BM_RegisterOntoWatched)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
