// Speed of the kernel stand-in against the floors that bound it: every exchange of the task
// passes through it, so its costs must stay near a plain copy or a bare hand-over.
//
// Each figure is the real time of one iteration, 5 repetitions; the program ends with a table
// of ratios (min and median side by side) of each measured pair, taken from this one run:
//   change cycle, 65535 watched tags, 1 changed      / the same with 1 watched tag   <= 1.5
//   unrelated write while a task waits on 65535 tags / the same write, nobody waits ~ 1
//   MV_WRITE of 2056 analog tags                     / a plain copy of their values  <= 3
//   mailbox write + count + query + read, 4120 bytes / copy in + copy out            <= 2
//   the same with 1000 messages queued               / with 1 queued                 ~ 1
//     (and against the same copy floor with the oldest of 1000 blocks copied out)
//   two-task round trip through tag changes          / condition-variable ping-pong  <= 1.2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/change_cycle.h"
#include "dispatch/watch_table.h"
#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"

namespace {

constexpr int REPETITIONS = 5;
constexpr uint16_t ITEM_TAGS = 2056;      // WORD items of one 4120-byte reply
constexpr uint16_t MESSAGE_BYTES = 4120;  // a full data block
constexpr uint16_t MOST_WATCHED = 65535;  // the watch table's limit

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

template <typename B>
B* configure(B* b) {
  return b->Repetitions(REPETITIONS)
      ->ComputeStatistics("min", minimum)
      ->ReportAggregatesOnly(true)
      ->UseRealTime();
}

std::vector<TagRef> define_analog_tags(const char* prefix, uint32_t n) {
  std::vector<TagRef> tags(n);
  TagRef first{};
  const std::string name = std::string(prefix) + "_ARRAY";
  mvk_define_tag(name.c_str(), TAG_ANALOG, n, &first);
  for (uint32_t i = 0; i < n; ++i) {
    tags[i] = TagRef{TAG_ANALOG, static_cast<uint16_t>(first.index + i)};
  }
  return tags;
}

int count_callback(uint32_t, TaskValue) {
  return 0;
}

// ---- Change cycle: the task's wait_changes over its watch table ---------------------------

// A peer changes one watched tag (in the middle of the list), then the task runs one change
// cycle: the wait reports it, the forward and wrap-around scans find nothing more.
void BM_ChangeCycle(benchmark::State& state) {
  const auto watched = static_cast<uint16_t>(state.range(0));
  mvk_reset();
  sb::reset_watch_table();
  sb::g_task.task_id = MV_REGISTER("TAGRELAY", "", "", "", "");
  const int16_t peer = MV_REGISTER("PEER", "", "", "", "");
  const std::vector<TagRef> tags = define_analog_tags("W", watched);
  sb::watch_tags(tags.data(), nullptr, watched, count_callback);
  const TagRef changed = tags[watched / 2];
  int16_t value = 0;
  for (auto _ : state) {
    value = static_cast<int16_t>(value + 1);
    MV_WRITE(peer, &changed, 1, &value);
    if (sb::wait_changes() != 0) state.SkipWithError("cycle failed");
  }
  sb::reset_watch_table();
  mvk_reset();
}

// The floor the issue names: one pass of memchr over one flag byte per watched tag.
void BM_FlagScanFloor(benchmark::State& state) {
  std::vector<unsigned char> flags(static_cast<std::size_t>(state.range(0)), 0);
  flags[flags.size() / 2] = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(flags.data(), 1, flags.size()));
    benchmark::ClobberMemory();
  }
}

// ---- A write to a tag that a waiting task does not watch ------------------------------------

// With range(0) = 1 a task thread waits on 65535 tags all the while; the host writes one tag
// outside its list.
void BM_UnrelatedWrite(benchmark::State& state) {
  const bool someone_waits = state.range(0) != 0;
  mvk_reset();
  const int16_t writer = MV_REGISTER("WRITER", "", "", "", "");
  const int16_t waiter = MV_REGISTER("WAITER", "", "", "", "");
  const std::vector<TagRef> tags = define_analog_tags("U", MOST_WATCHED);
  TagRef other{};
  mvk_define_tag("OTHER", TAG_LONG, 1, &other);
  std::thread waiting;
  if (someone_waits) {
    waiting = std::thread([&] {
      int32_t position = 0;
      TaskValue value{};
      while (MV_CHG_WAIT(waiter, tags.data(), MOST_WATCHED, &position, &value) == 0) {
      }
    });
    mvk_await_waiting("WAITER", 10000);
  }
  int32_t number = 0;
  for (auto _ : state) {
    number += 1;
    MV_WRITE(writer, &other, 1, &number);
  }
  if (someone_waits) {
    mvk_request_stop("WAITER");
    waiting.join();
  }
  mvk_reset();
}

// ---- Many tags in one write ---------------------------------------------------------------

// Two sets of values that differ in every item, written in turn, so that every value changes
// and no timing pause (a system call here) sits inside the measured loop.
std::vector<int16_t> item_values(int16_t base) {
  std::vector<int16_t> values(ITEM_TAGS);
  for (uint16_t i = 0; i < ITEM_TAGS; ++i) values[i] = static_cast<int16_t>(base + i);
  return values;
}

// The task stores a reply's 2056 WORD items with one MV_WRITE; every value changes.
void BM_Write2056(benchmark::State& state) {
  mvk_reset();
  const int16_t task = MV_REGISTER("TAGRELAY", "", "", "", "");
  MV_REGISTER("PEER", "", "", "", "");
  const std::vector<TagRef> tags = define_analog_tags("I", ITEM_TAGS);
  const std::vector<int16_t> values[2] = {item_values(1), item_values(2)};
  unsigned turn = 0;
  for (auto _ : state) {
    MV_WRITE(task, tags.data(), ITEM_TAGS, values[turn].data());
    turn ^= 1;
  }
  mvk_reset();
}

// The floor: each packed value copied to its tag's place, found through its reference.
void BM_PlainCopy2056(benchmark::State& state) {
  std::vector<TagRef> tags(ITEM_TAGS);
  for (uint16_t i = 0; i < ITEM_TAGS; ++i) tags[i] = TagRef{TAG_ANALOG, i};
  std::vector<int32_t> store(ITEM_TAGS);
  const std::vector<int16_t> values[2] = {item_values(1), item_values(2)};
  unsigned turn = 0;
  for (auto _ : state) {
    const auto* slots = reinterpret_cast<const unsigned char*>(values[turn].data());
    for (uint16_t i = 0; i < ITEM_TAGS; ++i) {
      int16_t v;
      std::memcpy(&v, slots + i * 2u, 2);
      store[tags[i].index] = v;
    }
    benchmark::ClobberMemory();
    turn ^= 1;
  }
}

// ---- Mailboxes ----------------------------------------------------------------------------

// One message through a mailbox that holds range(0) - 1 others: write, count, query the
// oldest, take the oldest out.
void BM_MailboxCycle(benchmark::State& state) {
  const auto queued = static_cast<uint32_t>(state.range(0));
  mvk_reset();
  const int16_t task = MV_REGISTER("TAGRELAY", "", "", "", "");
  TagRef mbx{};
  mvk_define_tag("MBX", MAILBOX_TABLE, 1, &mbx);
  mvk_set_mailbox_limit(mbx, queued + 1);
  std::vector<unsigned char> out(MESSAGE_BYTES, 1), in(MESSAGE_BYTES, 0);
  MailboxEnvelope sent{out.data(), MESSAGE_BYTES, MESSAGE_BYTES, 0, 0, 3, 0, mbx, task};
  for (uint32_t i = 1; i < queued; ++i) MV_WRITE_MBX(task, task, mbx, &sent);
  for (auto _ : state) {
    uint32_t count = 0, number = 0;
    MailboxEnvelope peek{};
    MailboxEnvelope taken{in.data(), MESSAGE_BYTES, 0, 0, 0, 0, 0, {}, 0};
    MV_WRITE_MBX(task, task, mbx, &sent);
    MV_COUNT_MBX(task, mbx, &count);
    MV_QUERY_MBX(task, mbx, &peek, 0, 1, &number);
    MV_READ_MBX(task, task, mbx, &taken, 0);
    benchmark::DoNotOptimize(taken.length);
    benchmark::ClobberMemory();
  }
  mvk_reset();
}

// The floor: the message copied in and copied out once, through a ring of range(0) held
// blocks, so that the block copied out is the oldest, written range(0) - 1 rounds before (with
// 1000 queued it has left the caches, for the kernel as for this floor).
void BM_MailboxCopyFloor(benchmark::State& state) {
  const auto queued = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> out(MESSAGE_BYTES, 1), in(MESSAGE_BYTES);
  std::vector<std::vector<unsigned char>> held(queued, std::vector<unsigned char>(MESSAGE_BYTES));
  std::size_t newest = 0;
  for (auto _ : state) {
    std::memcpy(held[newest].data(), out.data(), MESSAGE_BYTES);
    benchmark::ClobberMemory();
    newest = newest + 1 == queued ? 0 : newest + 1;
    std::memcpy(in.data(), held[newest].data(), MESSAGE_BYTES);  // the oldest
    benchmark::ClobberMemory();
  }
}

// What every kernel call costs at least: one lock and unlock of the kernel's mutex, in a
// process with more than one thread. The mailbox cycle makes four calls, the change cycle with
// a changed entry in the middle of its list four (one write, the wait, two scans that find
// nothing) against two with one watched tag.
void BM_LockPair(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

// The mailbox floor with the four calls' locks: copy in and out plus four lock pairs.
void BM_MailboxLockedFloor(benchmark::State& state) {
  std::mutex mutex;
  std::vector<unsigned char> out(MESSAGE_BYTES, 1), held(MESSAGE_BYTES), in(MESSAGE_BYTES);
  for (auto _ : state) {
    mutex.lock();
    std::memcpy(held.data(), out.data(), MESSAGE_BYTES);
    mutex.unlock();
    for (int call = 0; call < 2; ++call) {
      mutex.lock();
      benchmark::ClobberMemory();
      mutex.unlock();
    }
    mutex.lock();
    std::memcpy(in.data(), held.data(), MESSAGE_BYTES);
    mutex.unlock();
    benchmark::ClobberMemory();
  }
}

// ---- Two tasks stepping each other --------------------------------------------------------

// A writes PING and waits for PONG; B waits for PING and writes PONG. One iteration is one
// round trip: two tag changes, two wake-ups.
void BM_TagRoundTrip(benchmark::State& state) {
  mvk_reset();
  const int16_t a = MV_REGISTER("A", "", "", "", "");
  const int16_t b = MV_REGISTER("B", "", "", "", "");
  TagRef ping{}, pong{};
  mvk_define_tag("PING", TAG_LONG, 1, &ping);
  mvk_define_tag("PONG", TAG_LONG, 1, &pong);
  std::thread partner([&] {
    int32_t position = 0;
    TaskValue value{};
    int32_t n = 0;
    while (MV_CHG_WAIT(b, &ping, 1, &position, &value) == 0) {
      n += 1;
      MV_WRITE(b, &pong, 1, &n);
    }
  });
  int32_t n = 0;
  int32_t position = 0;
  TaskValue value{};
  for (auto _ : state) {
    n += 1;
    MV_WRITE(a, &ping, 1, &n);
    MV_CHG_WAIT(a, &pong, 1, &position, &value);
  }
  mvk_request_stop("B");
  partner.join();
  mvk_reset();
}

// The floor: the same round trip between two threads with a mutex and condition variables.
void BM_CvPingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ping_cv, pong_cv;
  uint64_t pings = 0, pongs = 0;
  bool stop = false;
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    uint64_t seen = 0;
    for (;;) {
      ping_cv.wait(lock, [&] { return stop || pings != seen; });
      if (stop) return;
      seen = pings;
      pongs += 1;
      pong_cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t expected = pongs + 1;
    pings += 1;
    ping_cv.notify_one();
    pong_cv.wait(lock, [&] { return pongs == expected; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  ping_cv.notify_one();
  partner.join();
}

BENCHMARK(BM_ChangeCycle)->Arg(1)->Arg(65535)->ArgName("watched")->Apply([](auto* b) {
  configure(b);
});
BENCHMARK(BM_FlagScanFloor)->Arg(65535)->ArgName("flags")->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_UnrelatedWrite)->Arg(0)->Arg(1)->ArgName("waiting")->Apply([](auto* b) {
  configure(b);
});
BENCHMARK(BM_Write2056)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_PlainCopy2056)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_MailboxCycle)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->ArgName("queued")
    ->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_MailboxCopyFloor)->Arg(1)->Arg(1000)->ArgName("queued")->Apply([](auto* b) {
  configure(b);
});
BENCHMARK(BM_LockPair)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_MailboxLockedFloor)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_TagRoundTrip)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_CvPingPong)->Apply([](auto* b) { configure(b); });

// Keeps the min and median of every benchmark for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate) continue;
      const auto& name = run.run_name;
      Figures& f = figures_[name.function_name + (name.args.empty() ? "" : "/" + name.args)];
      if (run.aggregate_name == "min") f.min = run.GetAdjustedRealTime();
      if (run.aggregate_name == "median") f.median = run.GetAdjustedRealTime();
      f.unit = benchmark::GetTimeUnitString(run.time_unit);
    }
  }

  void print_ratio(const char* measured, const char* floor, const char* target) const {
    auto m = figures_.find(measured);
    auto f = figures_.find(floor);
    if (m == figures_.end() || f == figures_.end() || f->second.min <= 0 || f->second.median <= 0) {
      return;  // filtered out of this run
    }
    std::printf("%-28s %-26s %9.1f %9.1f %s %7.2f %7.2f   %s\n", measured, floor, m->second.min,
                m->second.median, m->second.unit, m->second.min / f->second.min,
                m->second.median / f->second.median, target);
  }

 private:
  struct Figures {
    double min = 0, median = 0;
    const char* unit = "";
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The kernel always runs beside peer threads. glibc locks a mutex without atomic operations
  // until a process starts its second thread, which would flatter whichever single-threaded
  // benchmark runs first: one thread, started and joined, puts every figure on the same footing.
  std::thread([] {}).join();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-28s %-26s %9s %9s %s %7s %7s   %s\n", "measured", "against", "min", "median",
              "  ", "min x", "med x", "target");
  reporter.print_ratio("BM_ChangeCycle/watched:65535", "BM_ChangeCycle/watched:1", "<= 1.5");
  reporter.print_ratio("BM_ChangeCycle/watched:65535", "BM_FlagScanFloor/flags:65535", "(memchr)");
  reporter.print_ratio("BM_UnrelatedWrite/waiting:1", "BM_UnrelatedWrite/waiting:0", "~ 1");
  reporter.print_ratio("BM_Write2056", "BM_PlainCopy2056", "<= 3");
  reporter.print_ratio("BM_MailboxCycle/queued:1", "BM_MailboxCopyFloor/queued:1", "<= 2");
  reporter.print_ratio("BM_MailboxCycle/queued:1000", "BM_MailboxCopyFloor/queued:1000", "<= 2");
  reporter.print_ratio("BM_MailboxCycle/queued:1000", "BM_MailboxCycle/queued:1", "~ 1");
  reporter.print_ratio("BM_MailboxCopyFloor/queued:1000", "BM_MailboxCopyFloor/queued:1",
                       "(floor)");
  reporter.print_ratio("BM_MailboxCycle/queued:1", "BM_MailboxLockedFloor", "(+4 locks)");
  reporter.print_ratio("BM_ChangeCycle/watched:1", "BM_LockPair", "(calls)");
  reporter.print_ratio("BM_ChangeCycle/watched:65535", "BM_LockPair", "(calls)");
  reporter.print_ratio("BM_TagRoundTrip", "BM_CvPingPong", "<= 1.2");
  benchmark::Shutdown();
  return 0;
}
