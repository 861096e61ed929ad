// Soak: the task at full speed for a given time (default 60 s) on the demo-shaped application
// of exchange/running_task_fixture.h, its peers scripted on the same thread: every round the
// word peer is read (trigger toggled) and written (block-write trigger toggled), the byte peer
// sends one RECEIVE and every tenth round the operator changes its COUNTER (a single-item
// write), the bit peer reads continuously; a consumer clears the sync tags. Then the task's
// change cycles run until nothing is pending.
//
// Reported: rounds and messages per second (both directions), completions per station as a
// consumer task sees them on the ready tags, held messages, resident memory after warm-up and
// at the end. Checked (exit code 1 when not): every reply and RECEIVE the peers sent was
// stored or is held (the consumer's completions equal the peers' counts, held = left in the
// mailbox), and resident memory grew by at most 1 MB after the warm-up.
//
// Usage: tagrelay_soak [--seconds N] (USAGE below). Not a test: run by hand, figures go to
// docs/hardening.md.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_cli.h"
#include "exchange/running_task_fixture.h"
#include "loading/config_loading.h"
#include "platform/console/console.h"

namespace {

using sb::testing::RunningApplication;
using sb::testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

const char USAGE[] =
    "usage: tagrelay_soak [--seconds N]\n"
    "\n"
    "Runs the task at full speed for N seconds on the demo-shaped application, its peers\n"
    "scripted on the same thread, then checks that every reply and RECEIVE the peers sent was\n"
    "stored or is held, that the change cycles came to rest and that resident memory grew by\n"
    "at most 1 MB after the warm-up. Exit code 1 when a check failed.\n"
    "\n"
    "  --seconds N   the run's length in seconds (default 60); memory is first measured after\n"
    "                a warm-up of 5 s (1 s in a run under 10 s, half of one under 2 s)\n"
    "  --help, -h    this text\n"
    "  --version     the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n";

[[noreturn]] void task_ended(int code) {
  std::fprintf(stderr, "soak: the task ended with exit code %d\n", code);
  std::exit(1);
}
void no_pause(int) {}

long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A consumer task that counts completions: each completion forces its ready tag, which marks
// the tag changed for every registered task; one round completes at most one transfer of each
// kind per station, so one pending flag per round is one completion.
struct Consumer {
  int16_t id = -1;
  bool completed(TagRef ready) const {
    int32_t position = 0;
    TaskValue value{};
    return MV_CHREAD(id, &ready, 1, &position, &value) == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  enum { SECONDS = 1 };
  sb::CliArgs args;
  int code = 0;
  if (!bench::read_command_line(argc, argv, "tagrelay_soak", USAGE,
                                {{"seconds", 0, true, SECONDS}}, &args, &code)) {
    return code;
  }
  double seconds = 60;
  for (const sb::CliFound& found : args.options) {
    const std::string problem = bench::seconds_value(found.value, 0, &seconds);
    if (!problem.empty()) return sb::cli_usage_error(stderr, "tagrelay_soak", problem);
  }
  std::printf("soak: %g s at full speed\n", seconds);
  std::fflush(stdout);
  sb::console_stub_redirect(std::fopen("/dev/null", "w"));
  sb::set_pause_handler(no_pause);
  sb::set_process_exit_handler(task_ended);

  RunningApplication app = sb::testing::prepare_running_task(SB_SOURCE_DIR);
  Consumer consumer;
  consumer.id = MV_REGISTER("CONSUMER", "Consumer", "", "", "");
  mvk_bind_thread(sb::TASK_NAME);
  sb::task_start();
  ScriptedPeer peer(app);
  sb::testing::run_pending_cycles(1000);
  peer.answer();  // the query replies
  sb::testing::run_pending_cycles(1000);
  for (TagRef t : {app.plc1_read_ready, app.plc1_write_ready, app.bytes_rcv_ready}) {
    consumer.completed(t);  // start from no pending flag
  }

  uint64_t rounds = 0, read_done = 0, write_done = 0, receive_done = 0, spins = 0;
  long rss_warm = -1;
  const auto start = Clock::now();
  auto after = [&](double s) { return start + std::chrono::milliseconds(std::lround(s * 1000)); };
  const auto warm = after(seconds >= 10 ? 5 : std::min(1.0, seconds / 2));
  const auto end = after(seconds);
  for (auto now = start; now < end; now = Clock::now(), ++rounds) {
    if (rss_warm < 0 && now >= warm) rss_warm = resident_kb();
    sb::testing::set_levels(peer.plc1(), static_cast<int>(rounds % 1000));
    sb::put_le16(peer.bytes().memory.data() + 40, static_cast<uint16_t>(rounds));
    mvk_write_number(app.plc1_read, static_cast<double>(rounds & 1));
    mvk_write_number(app.plc1_write, static_cast<double>(rounds & 1));
    if (rounds % 10 == 0) mvk_write_number(app.counter, static_cast<double>(rounds % 30000));
    if (sb::testing::run_pending_cycles(10000) > 10000) ++spins;
    peer.answer();
    peer.receive(peer.bytes());
    if (sb::testing::run_pending_cycles(10000) > 10000) ++spins;
    read_done += consumer.completed(app.plc1_read_ready);
    write_done += consumer.completed(app.plc1_write_ready);
    receive_done += consumer.completed(app.bytes_rcv_ready);
    // The consumer is done with what it was given.
    mvk_write_number(app.plc1_read_sync, 0);
    mvk_write_number(app.plc1_write_sync, 0);
    if (sb::testing::run_pending_cycles(10000) > 10000) ++spins;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const long rss_end = resident_kb();
  uint32_t left = 0;
  MV_COUNT_MBX(app.peer, app.own_mailbox, &left);

  const sb::testing::PeerGeometry& plc1 = peer.plc1();
  const sb::testing::PeerGeometry& bits = peer.bits();
  const sb::testing::PeerGeometry& bytes = peer.bytes();
  // Every reply answers one request of the task that the peer took.
  const uint64_t from_task = plc1.reads + plc1.writes + bits.reads + bytes.writes;
  const uint64_t to_task = from_task + bytes.receives;
  std::printf("soak: %.1f s, %llu rounds (%.0f/s)\n", elapsed,
              static_cast<unsigned long long>(rounds), rounds / elapsed);
  std::printf("messages: %.0f/s to the task, %.0f/s from it\n", to_task / elapsed,
              from_task / elapsed);
  std::printf(
      "PLC1 reads %llu/%llu, writes %llu/%llu; BITS reads %llu; BYTES receives %llu/%llu, "
      "item writes %llu (completions seen / sent by the peer)\n",
      static_cast<unsigned long long>(read_done), static_cast<unsigned long long>(plc1.reads),
      static_cast<unsigned long long>(write_done), static_cast<unsigned long long>(plc1.writes),
      static_cast<unsigned long long>(bits.reads), static_cast<unsigned long long>(receive_done),
      static_cast<unsigned long long>(bytes.receives),
      static_cast<unsigned long long>(bytes.writes));
  std::printf("held %u, left in the mailbox %u, busy rounds %llu\n", sb::g_exchange.held_count,
              left, static_cast<unsigned long long>(spins));
  std::printf("resident memory: %ld kB after warm-up, %ld kB at the end (%+ld kB)\n", rss_warm,
              rss_end, rss_end - rss_warm);

  bool ok = true;
  if (read_done + sb::g_exchange.held_count < plc1.reads || read_done > plc1.reads ||
      write_done > plc1.writes || write_done + sb::g_exchange.held_count < plc1.writes ||
      receive_done != bytes.receives) {
    std::printf("FAILED: completions and the peers' counts disagree\n");
    ok = false;
  }
  if (left != sb::g_exchange.held_count) {
    std::printf("FAILED: %u messages left in the mailbox, %u held\n", left,
                sb::g_exchange.held_count);
    ok = false;
  }
  if (rss_warm > 0 && rss_end - rss_warm > 1024) {
    std::printf("FAILED: resident memory grew by more than 1 MB after the warm-up\n");
    ok = false;
  }
  if (spins != 0) {
    std::printf("FAILED: the change cycles did not come to rest\n");
    ok = false;
  }
  sb::release_loaded_configuration();
  sb::testing::remove_running_application(app);
  std::printf(ok ? "soak passed\n" : "soak FAILED\n");
  return ok ? 0 : 1;
}
