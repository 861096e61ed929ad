// Loading speed, as start-up step 8 does it before the task can run.
//
// BM_LoadStation: one station of many items, read from a configuration table file, registered
// and planned. Items come either as one array run (one record) or one record each; with write
// mode 1 every item is registered on its own. 32000 analog items are near the most one station
// can have: their 2-byte value slots must keep 16-bit offsets.
//
// BM_LoadStations: many stations of a few items each, each with its own mailbox (its own name
// in the object table), triggers, hold, sync, status and ready tags (elements of arrays, so
// that each station's registrations land in the middle of the watch table) and one item table,
// 250 stations to a peer mailbox (a peer's mailbox holds 1000 messages by default, and every
// station sends its QUERY there during loading). Loading should grow linearly: 4000 stations
// within 5x the time of 1000.
//
// BM_Register...: the watch table as loading fills it, 65535 tags in one call and one call per
// tag, in order and shuffled; one call per tag in any order should stay within 2x one call.
//
// The ratio table at the end comes from the one run (min and median of the repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_table.h"

#include "config/station_table.h"
#include "dispatch/watch_table.h"
#include "exchange/mailbox.h"
#include "loading/config_loading.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

namespace {

using namespace sb;

constexpr TagRef NO_TAG{TAGREF_UNSET, 0};

// An application folder with one station of `items` analog items; MVAPP and MVDOMAIN name it.
std::string write_application(uint16_t items, bool one_run, uint16_t write_mode) {
  mvk_reset();
  TagRef own{}, station{}, peer{}, values{};
  mvk_define_tag("OWN", MAILBOX_TABLE, 1, &own);
  mvk_define_tag("ST", MAILBOX_TABLE, 1, &station);
  mvk_define_tag("ST_IO", MAILBOX_TABLE, 1, &peer);
  mvk_define_tag("V", TAG_ANALOG, items, &values);
  const std::string dir = make_temp_directory();
  std::filesystem::create_directories(dir + "/ct");
  std::filesystem::create_directories(dir + "/bench/ct");
  ct_write_file(dir + "/ct/object.ct",
                ct_build(object_tables({{"OWN", "", own}, {"ST", "", station}, {"ST_IO", "", peer},
                                        {"V", "[" + std::to_string(items) + "]", values}},
                                       50)));
  StationSpec s;
  s.mailbox = station;
  s.name = "ST";
  s.write_mode = write_mode;
  for (TagRef* t : {&s.read_trigger, &s.write_trigger, &s.status_tag, &s.read_ready,
                    &s.write_ready, &s.rcv_ready, &s.read_hold, &s.write_hold, &s.rcv_hold,
                    &s.read_sync, &s.write_sync, &s.rcv_sync}) {
    *t = NO_TAG;
  }
  std::vector<ItemSpec> records;
  if (one_run) {
    records.push_back({values, "V[0]", std::to_string(items), 0, 0, items, 4 /* WORD */});
  } else {
    for (uint16_t i = 0; i < items; ++i) {
      const TagRef element{values.table, static_cast<uint16_t>(values.index + i)};
      records.push_back({element, "V[" + std::to_string(i) + "]", std::to_string(items), i, 0, 1,
                         4 /* WORD */});
    }
  }
  ct_write_file(dir + "/bench/ct/tagrelay.ct",
                ct_build({tagrelay_task_table(own, 0), tagrelay_station_table(peer, 10, {s}),
                          tagrelay_item_table(station, records)}));
  setenv("MVAPP", dir.c_str(), 1);
  setenv("MVDOMAIN", "bench", 1);
  return dir;
}

// Each load sends a query to the peer's mailbox: take it out, as the peer would.
void reset_loaded(int16_t peer, TagRef peer_mailbox) {
  MailboxEnvelope taken{};
  while (MV_READ_MBX(peer, peer, peer_mailbox, &taken, 0) == 0) {
  }
  release_loaded_configuration();
  reset_records();
  reset_exchange_state();
  reset_watch_table();
}

void BM_LoadStation(benchmark::State& state) {
  const auto items = static_cast<uint16_t>(state.range(0));
  const std::string dir = write_application(items, state.range(1) != 0,
                                            static_cast<uint16_t>(state.range(2)));
  g_task.task_id = MV_REGISTER("TAGRELAY", "Signalbridge", "", "", "");
  const int16_t peer = MV_REGISTER("PEER", "Peer", "", "", "");
  TagRef peer_mailbox{};
  mvk_find_tag("ST_IO", &peer_mailbox);
  for (auto _ : state) {
    load_configuration();
    state.PauseTiming();
    reset_loaded(peer, peer_mailbox);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * items);
  reset_task_context();
  remove_directory(dir);
  mvk_reset();
}
BENCHMARK(BM_LoadStation)
    ->ArgsProduct({{1024, 32000}, {1, 0}, {0, 1}})
    ->ArgNames({"items", "one_run", "write_mode"})
    ->Unit(benchmark::kMillisecond);

// ---- Many stations ----------------------------------------------------------------------------

constexpr uint16_t STATIONS_PER_PEER = 250;
constexpr uint16_t ITEMS_PER_STATION = 8;

struct Stations {
  std::string dir;
  std::vector<TagRef> peers;
};

// `count` stations as described above; MVAPP and MVDOMAIN name the folder.
Stations write_stations(uint16_t count) {
  mvk_reset();
  Stations out;
  std::vector<ObjectEntry> objects;
  TagRef own{};
  mvk_define_tag("OWN", MAILBOX_TABLE, 1, &own);
  objects.push_back({"OWN", "", own});
  const uint16_t peer_count = static_cast<uint16_t>((count + STATIONS_PER_PEER - 1) / STATIONS_PER_PEER);
  for (uint16_t p = 0; p < peer_count; ++p) {
    const std::string name = "IO" + std::to_string(p);
    TagRef peer{};
    mvk_define_tag(name.c_str(), MAILBOX_TABLE, 1, &peer);
    objects.push_back({name, "", peer});
    out.peers.push_back(peer);
  }
  std::vector<TagRef> mailboxes(count);
  for (uint16_t i = 0; i < count; ++i) {
    const std::string name = "ST" + std::to_string(i);
    mvk_define_tag(name.c_str(), MAILBOX_TABLE, 1, &mailboxes[i]);
    objects.push_back({name, "", mailboxes[i]});
  }
  // Control tags: one array per role, so each role's elements are neighbours in their table.
  auto array = [&](const char* name, int kind, uint32_t elements) {
    TagRef first{};
    mvk_define_tag(name, kind, elements, &first);
    objects.push_back({name, "[" + std::to_string(elements) + "]", first});
    return first;
  };
  const TagRef rt = array("RT", TAG_DIGITAL, count), wt = array("WT", TAG_DIGITAL, count);
  const TagRef rh = array("RH", TAG_DIGITAL, count), wh = array("WH", TAG_DIGITAL, count);
  const TagRef rs = array("RS", TAG_DIGITAL, count), ws = array("WS", TAG_DIGITAL, count);
  const TagRef st = array("STS", TAG_ANALOG, count), rr = array("RR", TAG_DIGITAL, count);
  const uint32_t item_count = uint32_t{count} * ITEMS_PER_STATION;
  const TagRef values = array("V", TAG_ANALOG, item_count);
  auto at = [](TagRef first, uint32_t i) {
    return TagRef{first.table, static_cast<uint16_t>(first.index + i)};
  };

  const std::string ct = make_temp_directory();
  out.dir = ct;
  std::filesystem::create_directories(ct + "/ct");
  std::filesystem::create_directories(ct + "/bench/ct");
  ct_write_file(ct + "/ct/object.ct", ct_build(object_tables(objects, 1000)));

  std::vector<CtTable> tables{tagrelay_task_table(own, 0)};
  for (uint16_t p = 0; p < peer_count; ++p) {
    std::vector<StationSpec> shapes;
    const uint16_t first = static_cast<uint16_t>(p * STATIONS_PER_PEER);
    const uint16_t end = static_cast<uint16_t>(std::min<uint32_t>(count, first + STATIONS_PER_PEER));
    for (uint16_t i = first; i < end; ++i) {
      StationSpec s;
      s.mailbox = mailboxes[i];
      s.name = "ST" + std::to_string(i);
      s.read_enabled = 1;
      s.write_enabled = 1;
      s.write_mode = 1;
      s.read_trigger = at(rt, i);
      s.write_trigger = at(wt, i);
      s.read_hold = at(rh, i);
      s.write_hold = at(wh, i);
      s.rcv_hold = NO_TAG;
      s.read_sync = at(rs, i);
      s.write_sync = at(ws, i);
      s.rcv_sync = NO_TAG;
      s.status_tag = at(st, i);
      s.read_ready = at(rr, i);
      s.write_ready = NO_TAG;
      s.rcv_ready = NO_TAG;
      shapes.push_back(s);
    }
    tables.push_back(tagrelay_station_table(out.peers[p], 10, shapes));
    for (uint16_t i = first; i < end; ++i) {
      std::vector<ItemSpec> items;
      for (uint16_t k = 0; k < ITEMS_PER_STATION; ++k) {
        const uint32_t v = uint32_t{i} * ITEMS_PER_STATION + k;
        items.push_back({at(values, v), "V[" + std::to_string(v) + "]", std::to_string(item_count),
                         k, 0, 1, 4 /* WORD */});
      }
      tables.push_back(tagrelay_item_table(mailboxes[i], items));
    }
  }
  ct_write_file(ct + "/bench/ct/tagrelay.ct", ct_build(tables));
  setenv("MVAPP", ct.c_str(), 1);
  setenv("MVDOMAIN", "bench", 1);
  return out;
}

void BM_LoadStations(benchmark::State& state) {
  const auto count = static_cast<uint16_t>(state.range(0));
  const Stations app = write_stations(count);
  g_task.task_id = MV_REGISTER("TAGRELAY", "Signalbridge", "", "", "");
  const int16_t peer = MV_REGISTER("PEER", "Peer", "", "", "");
  for (auto _ : state) {
    load_configuration();
    state.PauseTiming();
    if (g_records.stations.count != uint32_t{count} + 1) state.SkipWithError("stations missing");
    for (const TagRef& mailbox : app.peers) {
      MailboxEnvelope taken{};
      while (MV_READ_MBX(peer, peer, mailbox, &taken, 0) == 0) {
      }
    }
    release_loaded_configuration();
    reset_records();
    reset_exchange_state();
    reset_watch_table();
    state.ResumeTiming();
  }
  state.counters["stations"] = count;
  reset_task_context();
  remove_directory(app.dir);
  mvk_reset();
}
BENCHMARK(BM_LoadStations)
    ->Apply([](benchmark::internal::Benchmark* b) { bench::repeated(b, 5); })
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->ArgName("stations")
    ->Unit(benchmark::kMillisecond);

// ---- The watch table as loading fills it --------------------------------------------------------

int noop(uint32_t, TaskValue) { return 0; }

std::vector<TagRef> distinct_tags(std::size_t n, bool shuffled) {
  std::vector<TagRef> tags;
  for (std::size_t i = 0; i < n; ++i) {
    tags.push_back({static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i / 5)});
  }
  std::sort(tags.begin(), tags.end(), [](TagRef a, TagRef b) { return compare_tags(a, b) < 0; });
  if (shuffled) std::shuffle(tags.begin(), tags.end(), std::mt19937(7));
  return tags;
}

void BM_RegisterBatch(benchmark::State& state) {
  const auto tags = distinct_tags(65535, state.range(0) != 0);
  for (auto _ : state) {
    watch_tags(tags.data(), nullptr, static_cast<uint16_t>(tags.size()), noop);
    settle_watch_table();
    state.PauseTiming();
    reset_watch_table();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterBatch)
    ->Apply([](benchmark::internal::Benchmark* b) { bench::repeated(b, 5); })
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shuffled")
    ->Unit(benchmark::kMillisecond);

void BM_RegisterOneByOne(benchmark::State& state) {
  const auto tags = distinct_tags(65535, state.range(0) != 0);
  for (auto _ : state) {
    for (const TagRef& tag : tags) watch_tags(&tag, nullptr, 1, noop);
    settle_watch_table();
    state.PauseTiming();
    reset_watch_table();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterOneByOne)
    ->Apply([](benchmark::internal::Benchmark* b) { bench::repeated(b, 5); })
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shuffled")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::RatioReporter::print_heading();
  reporter.print_ratio("BM_LoadStations/stations:4000", "BM_LoadStations/stations:1000",
                       "within 5x");
  reporter.print_ratio("BM_LoadStations/stations:1000", "BM_LoadStations/stations:250",
                       "(linear: 4x)");
  reporter.print_ratio("BM_RegisterOneByOne/shuffled:1", "BM_RegisterBatch/shuffled:1",
                       "within 2x");
  reporter.print_ratio("BM_RegisterOneByOne/shuffled:0", "BM_RegisterBatch/shuffled:0", "");
  benchmark::Shutdown();
  return 0;
}
