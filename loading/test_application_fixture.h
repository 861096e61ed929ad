// Test support: an application folder for whole-task and loading tests. Tags are defined in
// the kernel stand-in and named in the object table at the references the kernel gives; the
// task's configuration table file is written from the tools' table builders; MVAPP and
// MVDOMAIN name the folder while the object lives. Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/scoped_env.h"
#include "runtime/catalogue.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

namespace sb::testing {

inline constexpr char TEST_DOMAIN[] = "plant";

struct TestApplication {
  std::string dir;
  std::vector<ObjectEntry> objects;

  // Makes the folder and points MVAPP and MVDOMAIN at it (call after the kernel is reset).
  void open() {
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
    sb::testing::set_env("MVAPP", dir.c_str());
    sb::testing::set_env("MVDOMAIN", TEST_DOMAIN);
  }
  void close() {
    if (!dir.empty()) remove_directory(dir);
    dir.clear();
    objects.clear();
    sb::testing::unset_env("MVAPP");
    sb::testing::unset_env("MVDOMAIN");
  }

  // Defines the tag (an array of `elements`, dimensions text `dims` in the object table) and
  // names it in the object table. Its reference; {TAGREF_UNSET, 0} when the kernel refused it.
  TagRef define(const std::string& name, int kind, uint32_t elements = 1,
                uint16_t text_capacity = 0, std::string dims = "") {
    TagRef ref{TAGREF_UNSET, 0};
    EXPECT_EQ(mvk_define_tag(name.c_str(), kind, elements, &ref, text_capacity), 0) << name;
    if (dims.empty() && elements > 1) dims = "[" + std::to_string(elements) + "]";
    objects.push_back({name, dims, ref});
    return ref;
  }

  std::string configuration_path() const {
    return dir + "/" + TEST_DOMAIN + "/ct/tagrelay.ct";
  }

  // Writes ct/object.ct and <domain>/ct/tagrelay.ct.
  void write(const std::vector<CtTable>& tables) { write_bytes(ct_build(tables)); }
  void write_bytes(const Bytes& configuration) {
    std::filesystem::create_directories(dir + "/ct");
    std::filesystem::create_directories(dir + "/" + TEST_DOMAIN + "/ct");
    ASSERT_EQ(ct_write_file(dir + "/ct/object.ct", ct_build(object_tables(objects, 50))), 0);
    ASSERT_EQ(ct_write_file(configuration_path(), configuration), 0);
  }
};

// A reference that names no tag: the value of every control tag a station leaves out.
inline constexpr TagRef NO_TAG{TAGREF_UNSET, 0};

// A station record with every trigger and control tag left out.
inline StationSpec station_spec(TagRef mailbox, const std::string& name) {
  StationSpec s;
  s.mailbox = mailbox;
  s.name = name;
  for (TagRef* t : {&s.read_trigger, &s.write_trigger, &s.status_tag, &s.read_ready,
                    &s.write_ready, &s.rcv_ready, &s.read_hold, &s.write_hold, &s.rcv_hold,
                    &s.read_sync, &s.write_sync, &s.rcv_sync}) {
    *t = NO_TAG;
  }
  return s;
}

// The smallest configuration the task runs with: its own mailbox and one station of one item,
// whose peer mailbox collects the start-up query.
inline std::vector<CtTable> minimal_configuration(TestApplication& app) {
  const TagRef own = app.define("TAGRELAY_MBX", MAILBOX_TABLE);
  const TagRef station = app.define("ST1", MAILBOX_TABLE);
  const TagRef peer = app.define("ST1_IO", MAILBOX_TABLE);
  const TagRef item = app.define("ST1_VALUE", TAG_ANALOG);
  return {tagrelay_task_table(own, 0), tagrelay_station_table(peer, 10, {station_spec(station, "ST1")}),
          tagrelay_item_table(station, {{item, "ST1_VALUE", "", 0, 0, 1, 4 /* WORD */}})};
}

// The fatal status keys of start-up and loading.
inline constexpr const char* STARTUP_FATAL_KEYS[] = {
    "TIMER_CONV",      "NOCT",         "NOTRIGGERS", "CTINDEX", "CTHEADER",
    "CTRECORD",        "NOMEMORY",     "IMX_INIT",   "IMX_DS_REGISTER",
    "IMX_DS_QUERY",    "CTTAGVAL",     "ARRAY",      "CTCONV",
    "CTVALUES"};

// True when a status text is one of those fatal messages: the catalogue's text up to its first
// argument, or the key itself when the catalogue lost that entry.
inline bool startup_fatal_text(const std::string& line) {
  for (const char* key : STARTUP_FATAL_KEYS) {
    std::string text = lookup_text(key);
    text = text.substr(0, text.find('%'));
    if (line == key || (!text.empty() && line.compare(0, text.size(), text) == 0)) return true;
  }
  return false;
}

// A configuration of the demo's size and shapes: three peers, one station each.
//   PLC1  word-sized peer: analog WORD array, LONG, REAL32 and a BIT run; read and write
//         triggers, status, ready, hold and sync tags.
//   BITS  bit-addressed peer: a digital BIT array; reads continuously (analog read trigger).
//   BYTES byte-sized peer: a TEXT item, a TIM0 date and time and a WORD shown as text, all on
//         message tags; single-item writes (write mode 1), receives.
struct DemoConfiguration {
  TagRef own_mailbox;
  TagRef plc1_mbx, bits_mbx, bytes_mbx;     // station mailboxes
  TagRef plc1_io, bits_io, bytes_io;        // peer mailboxes
  TagRef plc1_read, plc1_write, plc1_status, plc1_read_ready, plc1_write_ready;
  TagRef plc1_read_hold, plc1_read_sync, plc1_write_sync;
  TagRef bits_read;
  TagRef levels, total, flow, alarms, inputs, label, stamp, code_text;
  std::vector<CtTable> tables;
};

inline DemoConfiguration demo_configuration(TestApplication& app) {
  DemoConfiguration d;
  d.own_mailbox = app.define("TAGRELAY_MBX", MAILBOX_TABLE);
  d.plc1_mbx = app.define("PLC1", MAILBOX_TABLE);
  d.bits_mbx = app.define("BITS", MAILBOX_TABLE);
  d.bytes_mbx = app.define("BYTES", MAILBOX_TABLE);
  d.plc1_io = app.define("PLC1_IO", MAILBOX_TABLE);
  d.bits_io = app.define("BITS_IO", MAILBOX_TABLE);
  d.bytes_io = app.define("BYTES_IO", MAILBOX_TABLE);
  d.plc1_read = app.define("PLC1_READ", TAG_DIGITAL);
  d.plc1_write = app.define("PLC1_WRITE", TAG_DIGITAL);
  d.plc1_status = app.define("PLC1_STATUS", TAG_ANALOG);
  d.plc1_read_ready = app.define("PLC1_RREADY", TAG_DIGITAL);
  d.plc1_write_ready = app.define("PLC1_WREADY", TAG_DIGITAL);
  d.plc1_read_hold = app.define("PLC1_RHOLD", TAG_DIGITAL);
  d.plc1_read_sync = app.define("PLC1_RSYNC", TAG_DIGITAL);
  d.plc1_write_sync = app.define("PLC1_WSYNC", TAG_ANALOG);
  d.bits_read = app.define("BITS_READ", TAG_ANALOG);
  d.levels = app.define("LEVEL", TAG_ANALOG, 4);
  d.total = app.define("TOTAL", TAG_LONG);
  d.flow = app.define("FLOW", TAG_REAL);
  d.alarms = app.define("ALARM", TAG_DIGITAL, 4);
  d.inputs = app.define("INPUT", TAG_DIGITAL, 8);
  d.label = app.define("LABEL", TAG_MESSAGE, 1, 12);
  d.stamp = app.define("STAMP", TAG_MESSAGE, 1, 80);
  d.code_text = app.define("CODE_TEXT", TAG_MESSAGE, 1, 80);

  StationSpec plc1 = station_spec(d.plc1_mbx, "PLC1");
  plc1.read_trigger = d.plc1_read;
  plc1.write_trigger = d.plc1_write;
  plc1.read_enabled = 1;
  plc1.write_enabled = 1;
  plc1.addressing = 1;
  plc1.status_tag = d.plc1_status;
  plc1.read_ready = d.plc1_read_ready;
  plc1.write_ready = d.plc1_write_ready;
  plc1.read_hold = d.plc1_read_hold;
  plc1.read_sync = d.plc1_read_sync;
  plc1.write_sync = d.plc1_write_sync;
  StationSpec bits = station_spec(d.bits_mbx, "BITS");
  bits.read_trigger = d.bits_read;
  bits.read_enabled = 1;
  StationSpec bytes = station_spec(d.bytes_mbx, "BYTES");
  bytes.write_mode = 1;
  bytes.rcv_enabled = 1;

  d.tables = {
      tagrelay_task_table(d.own_mailbox, ACCEPT_QUERY),
      tagrelay_station_table(d.plc1_io, 10, {plc1}),
      tagrelay_item_table(d.plc1_mbx, {{d.levels, "LEVEL[0]", "4", 0, 0, 4, 4 /* WORD */},
                                       {d.total, "TOTAL", "", 10, 0, 1, 5 /* LONG */},
                                       {d.flow, "FLOW", "", 12, 0, 1, 8 /* REAL32 */},
                                       {d.alarms, "ALARM[0]", "4", 20, 3, 4, 1 /* BIT */}}),
      tagrelay_station_table(d.bits_io, 10, {bits}),
      tagrelay_item_table(d.bits_mbx, {{d.inputs, "INPUT[0]", "8", 100, 0, 8, 1 /* BIT */}}),
      tagrelay_station_table(d.bytes_io, 10, {bytes}),
      tagrelay_item_table(d.bytes_mbx, {{d.label, "LABEL", "", 0, 12, 1, 7 /* TEXT */},
                                        {d.stamp, "STAMP", "", 20, 0, 1, 22 /* TIM0 */},
                                        {d.code_text, "CODE_TEXT", "", 30, 0, 1, 4 /* WORD */}}),
  };
  return d;
}

}  // namespace sb::testing
