// End to end: small descriptions through ctbuild, the whole task and the simulated peers, each
// run well under five seconds. Every peer fault has its run; each asserts what the timeline
// expects and that the task went on (its status tag 1 while running, "STOP" at the end).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/mvkernel/mvkernel_host.h"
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

}  // namespace
}  // namespace sb::sim
