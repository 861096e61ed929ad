// Loading speed: one station of many items, read from a configuration table file, registered
// and planned, as start-up step 8 does before the task can run. Items come either as one array
// run (one record) or one record each; with write mode 1 every item is registered on its own.
// 32000 analog items are near the most one station can have: their 2-byte value slots must keep
// 16-bit offsets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
