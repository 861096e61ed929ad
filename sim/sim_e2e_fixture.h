// Test support for the end-to-end runs: an application folder of its own per test (the demo's
// catalogue copied, the description written, both .ct files built by ctbuild), a whole run
// through sim_run, and looks at the tags afterwards. Used by tests only.
#pragma once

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

namespace sb::sim::testing {

namespace fs = std::filesystem;

// A word-sized PLC with one station read on a trigger: LEVEL (WORD at 0), TOTAL (LONG at 2),
// SP (WORD at 6, written item by item with write_mode 1 on a second station).
inline constexpr char BASE[] = R"(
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
inline std::string plc(const std::string& extra = "", int element_size = 2) {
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

// A word PLC on node 2 read continuously by ST_PLC (status STATUS, item LEVEL); its peer
// scans every 20 ms. What follows it (values, a timeline) is the caller's.
inline constexpr char CONTINUOUS_PLC[] = R"(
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
name = "STATUS"
kind = "analog"
[[tags]]
name = "LEVEL"
kind = "analog"
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_PLC"
read_enabled = 1
status_tag = "STATUS"
[[station_tables.stations.items]]
tag = "LEVEL"
address = 0
conversion = "WORD"
[[peers]]
mailbox = "PLC_MBX"
node = 2
count = 4
scan_ms = 20
)";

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
  int run(const std::string& description, double seconds, const std::string& arguments = "") {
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
    options.arguments = arguments;  // none by default: no console lines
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

// A byte-sized meter on the task's own node: RECEIVE twice a second of a text and a clock
// record, a bit-addressed card read continuously through read signals, each reply latched by a
// sync tag that a consumer releases, and a hold on the continuous reads.
inline constexpr char OWN_NODE[] = R"(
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

}  // namespace sb::sim::testing
