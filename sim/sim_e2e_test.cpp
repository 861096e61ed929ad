// End to end: small descriptions through ctbuild, the whole task and the simulated peers, each
// run well under five seconds. Every peer fault has its run; each asserts what the timeline
// expects and that the task went on (its status tag 1 while running, "STOP" at the end).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/mvkernel/mvkernel_host.h"
#include "sim/sim_host.h"
#include "sim/sim_peers.h"
#include "sim/sim_run.h"
#include "task/task_reset.h"
#include "tools/ct_check.h"
#include "tools/ct_writer.h"
#include "tools/ctbuild.h"

namespace sb::sim {
namespace {

namespace fs = std::filesystem;

// A word-sized PLC with one station read on a trigger: LEVEL (WORD at 0), TOTAL (LONG at 2),
// SP (WORD at 6, written item by item with write_mode 1 on a second station).
constexpr char BASE[] = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "PLC_MBX"
kind = "mailbox"
[[tags]]
name = "ST_PLC"
kind = "mailbox"
[[tags]]
name = "ST_OUT"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "OUT_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "LEVEL"
kind = "analog"
initial = 7
[[tags]]
name = "TOTAL"
kind = "long"
initial = 7
[[tags]]
name = "SP"
kind = "analog"
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_PLC"
read_trigger = "READ"
status_tag = "STATUS"
[[station_tables.stations.items]]
tag = "LEVEL"
address = 0
conversion = "WORD"
[[station_tables.stations.items]]
tag = "TOTAL"
address = 2
conversion = "LONG"
[[station_tables.stations]]
mailbox = "ST_OUT"
write_mode = 1
status_tag = "OUT_STATUS"
[[station_tables.stations.items]]
tag = "SP"
address = 6
conversion = "WORD"
)";

// The PLC: LEVEL 500, TOTAL 70000 (constant), element size and flags as given.
std::string plc(const std::string& extra = "", int element_size = 2) {
  return R"(
[[peers]]
mailbox = "PLC_MBX"
node = 2
element_size = )" + std::to_string(element_size) +
         R"(
count = 8
)" + extra + R"(
[[peers.values]]
address = 0
generator = "counter"
start = 500
step = 0
[[peers.values]]
address = 2
generator = "counter"
encoding = "int32"
start = 70000
step = 0
)";
}

class SimEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    dir_ = make_temp_directory();
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);  // the application is "app": short, wherever the folder lies
    const fs::path demo = fs::path(SB_SOURCE_DIR) / "examples/demo";
    std::error_code ec;
    fs::create_directories("app/msg/en", ec);
    fs::create_directories("app/install", ec);
    for (const char* file : {"install/mvlang.lst", "msg/en/master.txt", "msg/en/tagrelay.txt"}) {
      fs::copy_file(demo / file, fs::path("app") / file, fs::copy_options::overwrite_existing,
                    ec);
      ASSERT_FALSE(ec) << file;
    }
  }
  void TearDown() override {
    mvk_reset();
    reset_task_state();
    std::error_code ec;
    fs::current_path(saved_, ec);
    remove_directory(dir_);
  }

  // Writes the description, builds its files and runs it for `seconds`.
  int run(const std::string& description, double seconds) {
    {
      std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
      file << description;
    }
    CtCheckInput layouts;
    load_catalogue_layouts("app", &layouts);
    CtbuildResult built;
    if (ctbuild("app", layouts.layout_bytes, &built) != 0) {
      ADD_FAILURE() << (built.errors.empty() ? "ctbuild failed" : built.errors[0]);
      return -1;
    }
    SimOptions options;
    options.app_dir = "app";
    options.arguments = "";  // no console lines
    options.seconds = seconds;
    std::string error;
    const int code = sim_run(options, "tagrelay-sim", nullptr, &result, &error);
    EXPECT_EQ(error, "");
    return code;
  }

  double number(const char* name) {
    TagRef ref{};
    double value = -12345;
    EXPECT_EQ(mvk_find_tag(name, &ref), 0) << name;
    mvk_read_number(ref, &value);
    return value;
  }
  std::string text(const char* name) {
    TagRef ref{};
    std::string value;
    EXPECT_EQ(mvk_find_tag(name, &ref), 0) << name;
    mvk_read_text(ref, &value);
    return value;
  }
  // The expectations that did not hold, for the failure message.
  std::string failures() { return result.summary; }

  // The peer's fault changed at least one message.
  void expect_fault_met() {
    ASSERT_EQ(g_run.peers.size(), 1u);
    EXPECT_GT(g_run.peers[0].stats.faulted, 0u);
  }

  // The task stopped on request, not on a fault: "STOP" (status 0, "Task stopped").
  void expect_clean_stop() {
    EXPECT_EQ(result.task_exit, 0);
    EXPECT_EQ(text("TAGRELAY_MESSAGE"), "Task stopped");
  }

  SimRunResult result;

 private:
  fs::path saved_;
  std::string dir_;
};

TEST_F(SimEndToEnd, ReadsOnATriggerAndWritesItemByItem) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.3
set = "SP"
value = -2
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "TOTAL"
value = 70000
[[timeline]]
at = 0.7
expect = "STATUS"
value = 0
[[timeline]]
at = 0.7
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.0), 0) << failures();
  EXPECT_EQ(result.failed, 0);
  expect_clean_stop();
  // The peer holds the written word: -2 at element 6, little-endian (the PLC is unswapped).
  ASSERT_EQ(g_run.peers.size(), 1u);
  EXPECT_EQ(g_run.peers[0].memory[12], 0xFE);
  EXPECT_EQ(g_run.peers[0].memory[13], 0xFF);
}

TEST_F(SimEndToEnd, AFailedExpectationMakesTheExitCodeTwo) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
expect = "LEVEL"
value = 1
tolerance = 0.5
[[timeline]]
at = 5.0
expect = "LEVEL"
value = 7
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 0.6), 2);
  ASSERT_EQ(g_run.timeline.results.size(), 2u);
  EXPECT_TRUE(g_run.timeline.results[0].reached);
  EXPECT_FALSE(g_run.timeline.results[0].ok);
  EXPECT_EQ(g_run.timeline.results[0].actual, "7");  // the initial value: no read yet
  EXPECT_FALSE(g_run.timeline.results[1].reached);   // the run ended before 5 s
  EXPECT_EQ(result.failed, 2);
  expect_clean_stop();
}

TEST_F(SimEndToEnd, AnInterruptStopsTheTaskCleanlyWithExitCodeZero) {
  const std::string timeline = R"(
[[timeline]]
at = 4.0
expect = "LEVEL"
value = 1
)";
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sim_interrupt();
  });
  EXPECT_EQ(run(BASE + plc() + timeline, 0), 0);  // no deadline: only the interrupt ends it
  interrupter.join();
  EXPECT_TRUE(result.interrupted);
  EXPECT_LT(result.seconds, 3.0);
  expect_clean_stop();
}

// One run per peer fault. Each: the fault at the start (or from the timeline), a read that
// meets it, then a read that works; the tags the task keeps are never values the peer did not
// send, and the task runs on.
TEST_F(SimEndToEnd, AnErrorReplyBecomesTheStatusAndTheNextReadSucceeds) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "read"
number = 77
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
pulse = "READ"
[[timeline]]
at = 0.6
expect = "STATUS"
value = 77
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, AWriteErrorReplyBecomesTheWritingStationsStatus) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "write"
number = 71
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
set = "SP"
value = 5
[[timeline]]
at = 0.6
expect = "OUT_STATUS"
value = 71
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.8), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, ADelayedReplyArrivesLateAndIsStored) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "delay"
on = "read"
number = 400
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.5
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.0
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, ADroppedRequestLeavesTheTagsAndTheNextTriggerReads) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "drop"
on = "read"
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 0.6
expect = "STATUS"
value = -1
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, ADuplicatedReplyIsStoredOnceAndLeavesNothingBehind) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "duplicate"
on = "read"
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  TagRef own{};
  ASSERT_EQ(mvk_find_tag("TAGRELAY_MBX", &own), 0);
  EXPECT_TRUE(mvk_mailbox_messages(own).empty());  // the second copy was taken and dropped
  EXPECT_EQ(g_run.peers[0].stats.answered, 4u);    // two query replies, the read reply twice
}

TEST_F(SimEndToEnd, ATruncatedBlockStoresOnlyTheItemsItHolds) {
  // Two payload bytes: LEVEL (word 0) is in them, TOTAL (words 2-3) is not and keeps 7.
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "truncate"
on = "read"
number = 2
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "TOTAL"
value = 7
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, AReplyNamingTheWrongMailboxIsDroppedAndTheNextReadWorks) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "wrong_mailbox"
on = "read"
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
until = 0.9                # nothing on its way when the run ends
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
  TagRef own{};
  ASSERT_EQ(mvk_find_tag("TAGRELAY_MBX", &own), 0);
  EXPECT_TRUE(mvk_mailbox_messages(own).empty());
}

TEST_F(SimEndToEnd, ASwappedHeaderIsSwappedBackByTheTask) {
  // swap and lsb_first: the flags' high byte 0x23 leads the swapped header, its low four bits
  // 3, so the task recognises the swapped header and turns it back.
  const std::string peer = plc(R"(
swap = true
lsb_first = true
[[peers.faults]]
kind = "swap_header"
on = "read"
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "TOTAL"
value = 70000
[[timeline]]
at = 0.7
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimEndToEnd, ANewElementSizeFromAQueryReplyIsTakenForTheNextRead) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
fault = "resize"
peer = "PLC_MBX"
number = 4
[[timeline]]
at = 0.6
pulse = "READ"
[[timeline]]
at = 0.6
set = "SP"
value = 9
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.0
expect = "TOTAL"
value = 70000
[[timeline]]
at = 1.0
expect = "STATUS"
value = 0
[[timeline]]
at = 1.0
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  // The set point went to element 6 of the long-element block: bytes 24..27.
  EXPECT_EQ(g_run.peers[0].config.geometry.element_size, 4);
  EXPECT_EQ(g_run.peers[0].memory[24], 9);
}

TEST_F(SimEndToEnd, AFullPeerMailboxRefusesRequestsUntilThePeerTakesThemAgain) {
  const std::string timeline = R"(
[[timeline]]
at = 0.2
fault = "mailbox_full"
peer = "PLC_MBX"
number = 1
[[timeline]]
at = 0.3
set = "SP"
value = 3
[[timeline]]
at = 0.4
set = "SP"
value = 4
[[timeline]]
at = 0.6
clear = "PLC_MBX"
[[timeline]]
at = 0.8
pulse = "READ"
[[timeline]]
at = 1.2
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.2
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.4), 0) << failures();
  expect_clean_stop();
  // The first write waited in the full mailbox and was stored once the peer went on; the
  // second found the mailbox full and was refused by the kernel, so the device keeps 3.
  EXPECT_EQ(g_run.peers[0].memory[12], 3);
}


// A byte-sized meter on the task's own node: RECEIVE twice a second of a text and a clock
// record, a bit-addressed card read continuously through read signals, each reply latched by a
// sync tag that a consumer releases, and a hold on the continuous reads.
constexpr char OWN_NODE[] = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "METER_MBX"
kind = "mailbox"
[[tags]]
name = "CARD_MBX"
kind = "mailbox"
[[tags]]
name = "ST_METER"
kind = "mailbox"
[[tags]]
name = "ST_CARD"
kind = "mailbox"
[[tags]]
name = "M_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "M_READY"
kind = "digital"
[[tags]]
name = "M_NAME"
kind = "message"
capacity = 12
[[tags]]
name = "M_CLOCK"
kind = "message"
[[tags]]
name = "M_SP"
kind = "analog"
[[tags]]
name = "C_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "C_SYNC"
kind = "digital"
[[tags]]
name = "C_HOLD"
kind = "digital"
[[tags]]
name = "BIT3"
kind = "digital"
[[station_tables]]
dest_mailbox = "METER_MBX"
[[station_tables.stations]]
mailbox = "ST_METER"
rcv_enabled = 1
write_mode = 2
status_tag = "M_STATUS"
rcv_ready = "M_READY"
[[station_tables.stations.items]]
tag = "M_NAME"
address = 0
length = 12
conversion = "TEXT"
[[station_tables.stations.items]]
tag = "M_CLOCK"
address = 16
conversion = "TIM1"
[[station_tables.stations.items]]
tag = "M_SP"
address = 24
conversion = "WORD"
[[station_tables]]
dest_mailbox = "CARD_MBX"
[[station_tables.stations]]
mailbox = "ST_CARD"
read_enabled = 1
status_tag = "C_STATUS"
read_sync = "C_SYNC"
read_hold = "C_HOLD"
[[station_tables.stations.items]]
tag = "BIT3"
address = 3
conversion = "BIT"
[[peers]]
mailbox = "METER_MBX"
element_size = 1
count = 32
receive_ms = 200
[[peers.values]]
address = 0
generator = "text"
text = "M-7"
[[peers.values]]
address = 16
generator = "clock"
[[peers]]
mailbox = "CARD_MBX"
element_size = 0
lsb_first = true
count = 8
scan_ms = 20
[[peers.values]]
address = 0
generator = "counter"
encoding = "int8"
start = 8
step = 0
[[consumers]]
sync = "C_SYNC"
after_ms = 100
)";

TEST_F(SimEndToEnd, ReceivesOnAPeriodAndReadsContinuouslyPacedByASyncTag) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
set = "M_SP"
value = 321
[[timeline]]
at = 0.9
expect = "M_NAME"
text = "M-7"
[[timeline]]
at = 0.9
expect = "M_SP"                # received back unchanged: the meter stored the write
value = 321
[[timeline]]
at = 0.9
expect = "M_STATUS"
value = 0
[[timeline]]
at = 0.9
expect = "BIT3"                # bit 3 of byte 0x08
value = 1
[[timeline]]
at = 0.9
expect = "C_STATUS"
value = 0
)";
  EXPECT_EQ(run(OWN_NODE + timeline, 1.1), 0) << failures();
  expect_clean_stop();
  // The clock record came through as a date text (MM/DD/YYYY HH:MM:SS).
  EXPECT_EQ(text("M_CLOCK").size(), 19u) << text("M_CLOCK");
  ASSERT_EQ(g_run.view.stations.size(), 2u);
  const StationView& meter = g_run.view.stations[0];
  const StationView& card = g_run.view.stations[1];
  EXPECT_GE(meter.counts.receives, 3u);
  EXPECT_EQ(meter.counts.writes, 1u);
  // Each read waits for the consumer: about one read per 100 ms release, never many more.
  ASSERT_EQ(g_run.timeline.consumers.size(), 1u);
  const uint32_t releases = g_run.timeline.consumers[0].releases;
  EXPECT_GE(releases, 3u);
  EXPECT_LE(card.counts.reads, releases + 2);
}

TEST_F(SimEndToEnd, AHeldContinuousStationReadsAgainAtItsRelease) {
  const std::string timeline = R"(
[[timeline]]
at = 0.2
hold = "C_HOLD"
[[timeline]]
at = 0.8
release = "C_HOLD"
)";
  EXPECT_EQ(run(OWN_NODE + timeline, 1.1), 0) << failures();
  ASSERT_EQ(g_run.view.stations.size(), 2u);
  const StationView& card = g_run.view.stations[1];
  // Reads before the hold and after the release, none while held: the marks of the view.
  int held_reads = 0, after = 0;
  for (const StationEvent& e : card.events) {
    if (e.kind != 'r') continue;
    if (e.at > 0.35 && e.at < 0.8) ++held_reads;
    if (e.at >= 0.8) ++after;
  }
  EXPECT_EQ(held_reads, 0);
  EXPECT_GE(after, 1);
  expect_clean_stop();
}

TEST_F(SimEndToEnd, ItemWritesGoTypedWherePossibleAndInBlockFormatOtherwise) {
  // write_mode 1 on a word device: BIT items go as typed values (descriptors 0x0103 and
  // 0x010F), a WORD item in element format. Each bit write keeps the element's other bits.
  const std::string description = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "PLC_MBX"
kind = "mailbox"
[[tags]]
name = "ST_OUT"
kind = "mailbox"
[[tags]]
name = "OUT_STATUS"
kind = "analog"
[[tags]]
name = "CMD"
kind = "digital"
[[tags]]
name = "TOP"
kind = "digital"
[[tags]]
name = "SP"
kind = "analog"
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_OUT"
write_mode = 1
status_tag = "OUT_STATUS"
[[station_tables.stations.items]]
tag = "CMD"
address = 1
bit = 3
conversion = "BIT"
[[station_tables.stations.items]]
tag = "TOP"
address = 1
bit = 15
conversion = "BIT"
[[station_tables.stations.items]]
tag = "SP"
address = 2
conversion = "WORD"
[[peers]]
mailbox = "PLC_MBX"
node = 2
swap = true
lsb_first = true
count = 4
[[peers.values]]               # one generator, away from the written words: nothing counts up
address = 0
generator = "counter"
step = 0
[[timeline]]
at = 0.3
set = "CMD"
value = 1
[[timeline]]
at = 0.4
set = "TOP"
value = 1
[[timeline]]
at = 0.3
set = "SP"
value = 4660
[[timeline]]
at = 0.6
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(description, 0.8), 0) << failures();
  expect_clean_stop();
  // Word 1: bits 15 and 3 (0x8008), most significant byte first; word 2: 4660 = 0x1234.
  const std::vector<unsigned char>& m = g_run.peers[0].memory;
  EXPECT_EQ(std::vector<unsigned char>(m.begin() + 2, m.begin() + 6),
            (std::vector<unsigned char>{0x80, 0x08, 0x12, 0x34}));
}

// The same geometry told twice (an unasked QUERY_REPLY): the array's elements, moved apart
// for the long values on word elements at the first reply, stay where they are.
TEST_F(SimEndToEnd, ARepeatedQueryReplyLeavesArrayElementsInPlace) {
  const std::string description = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "PLC_MBX"
kind = "mailbox"
[[tags]]
name = "ST_PLC"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "TOT"
kind = "long"
dims = [3]
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_PLC"
read_trigger = "READ"
[[station_tables.stations.items]]
tag = "TOT[0]"
address = 0
count = 3
conversion = "LONG"
[[peers]]
mailbox = "PLC_MBX"
node = 2
count = 8
[[peers.values]]
address = 0
generator = "counter"
encoding = "int32"
start = 100
step = 0
[[peers.values]]
address = 2
generator = "counter"
encoding = "int32"
start = 200
step = 0
[[peers.values]]
address = 4
generator = "counter"
encoding = "int32"
start = 300
step = 0
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.6
expect = "TOT[1]"
value = 200
[[timeline]]
at = 0.7
fault = "resize"
peer = "PLC_MBX"
number = 2
[[timeline]]
at = 0.9
pulse = "READ"
[[timeline]]
at = 1.2
expect = "TOT[1]"
value = 200
[[timeline]]
at = 1.2
expect = "TOT[2]"
value = 300
)";
  EXPECT_EQ(run(description, 1.4), 0) << failures();
  expect_clean_stop();
}

// The task's start-up query answered late: a trigger before the reply waits for it.
TEST_F(SimEndToEnd, AReadTriggeredBeforeADelayedQueryReplyIsSentWhenTheReplyComes) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "delay"
on = "query"
number = 500
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.2
pulse = "READ"
[[timeline]]
at = 0.4
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}
// QUERY_ERROR instead of a reply: the station never learns its peer, so the trigger sends
// nothing, until an unasked QUERY_REPLY (the same geometry again) teaches it.
TEST_F(SimEndToEnd, AQueryErrorLeavesTheStationWaitingUntilAQueryReplyTeachesItThePeer) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "query"
number = 5
times = 2
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 0.7
fault = "resize"
peer = "PLC_MBX"
number = 2
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}
// A RECEIVE_ERROR from a peer that sends unasked: its number becomes the station's status.
TEST_F(SimEndToEnd, AReceiveErrorBecomesTheReceivingStationsStatus) {
  const std::string d = std::string(OWN_NODE) + R"(
[[timeline]]
at = 0.3
fault = "error"
peer = "METER_MBX"
number = 33
times = 1
[[timeline]]
at = 0.55
expect = "M_STATUS"
value = 33
[[timeline]]
at = 0.95
expect = "M_STATUS"
value = 0
)";
  EXPECT_EQ(run(d, 1.1), 0) << failures();
  expect_clean_stop();
}


// The demo's description builds and resolves: its peers, consumer and timeline name what it
// defines (make demo runs it for ten seconds; this only keeps it from breaking unseen).
TEST_F(SimEndToEnd, TheDemoDescriptionBuildsAndResolves) {
  std::ifstream demo(fs::path(SB_SOURCE_DIR) / "examples/demo/app.toml", std::ios::binary);
  ASSERT_TRUE(demo.good());
  std::ostringstream text;
  text << demo.rdbuf();
  {
    std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
    file << text.str();
  }
  CtCheckInput layouts;
  load_catalogue_layouts("app", &layouts);
  CtbuildResult built;
  ASSERT_EQ(ctbuild("app", layouts.layout_bytes, &built), 0)
      << (built.errors.empty() ? "" : built.errors[0]);
  SimOptions options;
  options.app_dir = "app";
  std::string error;
  ASSERT_EQ(sim_prepare(options, "tagrelay-sim", &error), 0) << error;
  AppSimulation sim;
  ASSERT_EQ(read_app_simulation_file("app/app.toml", &sim, &error), 0) << error;
  std::vector<PeerConfig> configs;
  ASSERT_EQ(describe_peers(sim, g_sim.app, &configs, &error), 0) << error;
  ASSERT_EQ(configs.size(), 3u);
  std::vector<Peer> peers(configs.size());
  for (std::size_t i = 0; i < configs.size(); ++i) peer_init(&peers[i], configs[i]);
  SimTimeline timeline;
  ASSERT_EQ(timeline_prepare(sim, g_sim.app, &peers, &timeline, &error), 0) << error;
  EXPECT_EQ(timeline.consumers.size(), 1u);
  int expectations = 0;
  for (const TimelineStep& step : timeline.steps) {
    expectations += step.entry.action == TimelineAction::EXPECT ? 1 : 0;
  }
  EXPECT_GE(expectations, 10);
  // The three shapes: a word-sized big-endian PLC on another node, bits, bytes.
  EXPECT_EQ(configs[0].geometry.element_size, 2);
  EXPECT_TRUE(configs[0].geometry.swap);
  EXPECT_NE(configs[0].node, 0);
  EXPECT_EQ(configs[1].geometry.element_size, 0);
  EXPECT_EQ(configs[2].geometry.element_size, 1);
  EXPECT_GT(configs[2].receive_ms, 0);
}

}  // namespace
}  // namespace sb::sim
