// Support for whole-task runs driven from one thread: the fuzz targets, the fault walks and the
// flood scenarios. No GoogleTest here, so a fuzz target can use it too.
//
// start_running_task lays out a small fixed application (the demo's shapes: a word peer, a
// bit-addressed peer, a byte peer; its configuration written with the tools' table builders
// into a temporary folder), defines its tags in the kernel stand-in, registers a peer task
// "PEER" and starts the task on the calling thread with task_start (configuration loaded, the
// start-up queries sent, "RUN" posted). The change cycle is then the caller's: it calls
// wait_changes (or run_pending_cycles) itself, so a run is one thread and deterministic.
//
// Two ways to know the task has nothing left to do:
// - has_pending_change: MV_CHREAD over the watched tags for the task, and the change it found
//   marked again with MV_SET_CHG (the flags are a set, so the state is as before). Costs no
//   time, but its kernel calls count as the task's: for runs without fault plans (fuzzing).
// - cycle_until_idle: a wait limit of 1 ms, and change cycles until one ends with the wait
//   limit (wake code 16). Only the task's own calls happen: for fault walks.
// Used by tests and fuzz targets only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/records.h"
#include "config/station_table.h"
#include "dispatch/change_cycle.h"
#include "dispatch/watch_table.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "platform/bytes/endian.h"
#include "platform/fs/process_exit.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/scoped_env.h"
#include "runtime/cycle_failures.h"
#include "runtime/pause.h"
#include "runtime/task_context.h"
#include "task/main_sequence.h"
#include "task/task_reset.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

namespace sb::testing {

inline constexpr char RUNNING_DOMAIN[] = "plant";
inline constexpr uint8_t RUNNING_PEER_NODE = 7;  // the task's own node is 1 ("-LS1")

// One item tag of the application, with what its kind allows.
struct RunningItem {
  TagRef tag;
  int kind;
  uint32_t elements;
  uint16_t text_capacity;  // message tags
};

struct RunningApplication {
  std::string dir;  // MVAPP; removed by stop_running_task
  TagRef status{}, message{};
  TagRef own_mailbox{};
  TagRef plc1_mbx{}, bits_mbx{}, bytes_mbx{};  // station mailboxes
  TagRef plc1_io{}, bits_io{}, bytes_io{};     // peer mailboxes (the stations' destinations)
  TagRef plc1_read{}, plc1_write{}, plc1_status{}, plc1_read_ready{}, plc1_write_ready{};
  TagRef plc1_read_hold{}, plc1_read_sync{}, plc1_write_sync{};
  TagRef bits_read{}, bits_status{}, bytes_status{}, bytes_rcv_ready{};
  TagRef levels{}, total{}, flow{}, alarms{}, inputs{}, label{}, stamp{}, code_text{};
  TagRef counter{};  // BYTES: the one item it can write as a single item (not a message tag)
  std::vector<RunningItem> items;
  int16_t peer = -1;  // the peer task: writes into the task's mailbox, takes what it sent
  uint16_t max_queued = 10;
};

namespace running_detail {

inline TagRef define(std::vector<ObjectEntry>& objects, const char* name, int kind,
                     uint32_t elements = 1, uint16_t capacity = 0) {
  TagRef ref{TAGREF_UNSET, 0};
  if (mvk_define_tag(name, kind, elements, &ref, capacity) != 0) {
    std::fprintf(stderr, "running task: tag %s not defined\n", name);
    std::abort();
  }
  objects.push_back({name, elements > 1 ? "[" + std::to_string(elements) + "]" : "", ref});
  return ref;
}

inline RunningItem item(TagRef tag, int kind, uint32_t elements = 1, uint16_t capacity = 0) {
  return {tag, kind, elements, capacity};
}

inline StationSpec bare_station(TagRef mailbox, const std::string& name) {
  StationSpec s;
  s.mailbox = mailbox;
  s.name = name;
  for (TagRef* t : {&s.read_trigger, &s.write_trigger, &s.status_tag, &s.read_ready, &s.write_ready,
                    &s.rcv_ready, &s.read_hold, &s.write_hold, &s.rcv_hold, &s.read_sync,
                    &s.write_sync, &s.rcv_sync}) {
    *t = TagRef{TAGREF_UNSET, 0};
  }
  return s;
}

// The demo catalogue and date and time layouts under <dir>/inst, when the sources have them;
// without them the status texts are the keys and the TIM layouts empty.
inline void copy_installation(const std::string& dir, const std::string& source_dir) {
  namespace fs = std::filesystem;
  const fs::path demo = fs::path(source_dir) / "examples/demo";
  const fs::path inst = fs::path(dir) / "inst";
  std::error_code error;
  fs::create_directories(inst / "msg/en", error);
  fs::create_directories(inst / "install", error);
  for (const char* file : {"install/mvlang.lst", "msg/en/master.txt", "msg/en/tagrelay.txt"}) {
    fs::copy_file(demo / file, inst / file, fs::copy_options::overwrite_existing, error);
  }
}

}  // namespace running_detail

// Lays out the application and the kernel (after mvk_reset and reset_task_state), without
// starting the task: tags, object table, configuration, start-up information, the peer.
// `source_dir` is the source tree (for the demo catalogue); `max_queued` of every station table.
inline RunningApplication prepare_running_task(const std::string& source_dir,
                                               uint16_t max_queued = 10) {
  using running_detail::define;
  using running_detail::item;
  mvk_reset();
  reset_task_state();
  RunningApplication a;
  a.max_queued = max_queued;
  a.dir = make_temp_directory();
  if (a.dir.empty()) std::abort();
  running_detail::copy_installation(a.dir, source_dir);
  std::vector<ObjectEntry> objects;
  if (mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &a.status) != 0 ||
      mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &a.message, 160) != 0) {
    std::abort();
  }
  a.own_mailbox = define(objects, "TAGRELAY_MBX", MAILBOX_TABLE);
  a.plc1_mbx = define(objects, "PLC1", MAILBOX_TABLE);
  a.bits_mbx = define(objects, "BITS", MAILBOX_TABLE);
  a.bytes_mbx = define(objects, "BYTES", MAILBOX_TABLE);
  a.plc1_io = define(objects, "PLC1_IO", MAILBOX_TABLE);
  a.bits_io = define(objects, "BITS_IO", MAILBOX_TABLE);
  a.bytes_io = define(objects, "BYTES_IO", MAILBOX_TABLE);
  a.plc1_read = define(objects, "PLC1_READ", TAG_DIGITAL);
  a.plc1_write = define(objects, "PLC1_WRITE", TAG_DIGITAL);
  a.plc1_status = define(objects, "PLC1_STATUS", TAG_ANALOG);
  a.plc1_read_ready = define(objects, "PLC1_RREADY", TAG_DIGITAL);
  a.plc1_write_ready = define(objects, "PLC1_WREADY", TAG_DIGITAL);
  a.plc1_read_hold = define(objects, "PLC1_RHOLD", TAG_DIGITAL);
  a.plc1_read_sync = define(objects, "PLC1_RSYNC", TAG_DIGITAL);
  a.plc1_write_sync = define(objects, "PLC1_WSYNC", TAG_ANALOG);
  a.bits_read = define(objects, "BITS_READ", TAG_ANALOG);
  a.bits_status = define(objects, "BITS_STATUS", TAG_ANALOG);
  a.bytes_status = define(objects, "BYTES_STATUS", TAG_ANALOG);
  a.bytes_rcv_ready = define(objects, "BYTES_RREADY", TAG_DIGITAL);
  a.levels = define(objects, "LEVEL", TAG_ANALOG, 4);
  a.total = define(objects, "TOTAL", TAG_LONG);
  a.flow = define(objects, "FLOW", TAG_REAL);
  a.alarms = define(objects, "ALARM", TAG_DIGITAL, 4);
  a.inputs = define(objects, "INPUT", TAG_DIGITAL, 8);
  a.label = define(objects, "LABEL", TAG_MESSAGE, 1, 12);
  a.stamp = define(objects, "STAMP", TAG_MESSAGE, 1, 80);
  a.code_text = define(objects, "CODE_TEXT", TAG_MESSAGE, 1, 80);
  a.counter = define(objects, "COUNTER", TAG_ANALOG);
  a.items = {item(a.levels, TAG_ANALOG, 4),
             item(a.total, TAG_LONG),
             item(a.flow, TAG_REAL),
             item(a.alarms, TAG_DIGITAL, 4),
             item(a.inputs, TAG_DIGITAL, 8),
             item(a.label, TAG_MESSAGE, 1, 12),
             item(a.stamp, TAG_MESSAGE, 1, 80),
             item(a.code_text, TAG_MESSAGE, 1, 80),
             item(a.counter, TAG_ANALOG)};

  StationSpec plc1 = running_detail::bare_station(a.plc1_mbx, "PLC1");
  plc1.read_trigger = a.plc1_read;
  plc1.write_trigger = a.plc1_write;
  plc1.read_enabled = 1;
  plc1.write_enabled = 1;
  plc1.addressing = 1;
  plc1.status_tag = a.plc1_status;
  plc1.read_ready = a.plc1_read_ready;
  plc1.write_ready = a.plc1_write_ready;
  plc1.read_hold = a.plc1_read_hold;
  plc1.read_sync = a.plc1_read_sync;
  plc1.write_sync = a.plc1_write_sync;
  StationSpec bits = running_detail::bare_station(a.bits_mbx, "BITS");
  bits.read_trigger = a.bits_read;
  bits.read_enabled = 1;
  bits.status_tag = a.bits_status;
  StationSpec bytes = running_detail::bare_station(a.bytes_mbx, "BYTES");
  bytes.write_mode = 1;
  bytes.rcv_enabled = 1;
  bytes.status_tag = a.bytes_status;
  bytes.rcv_ready = a.bytes_rcv_ready;
  const std::vector<CtTable> tables = {
      tagrelay_task_table(a.own_mailbox, 0x0001 /* answer queries */),
      tagrelay_station_table(a.plc1_io, max_queued, {plc1}),
      tagrelay_item_table(a.plc1_mbx, {{a.levels, "LEVEL[0]", "4", 0, 0, 4, 4 /* WORD */},
                                       {a.total, "TOTAL", "", 10, 0, 1, 5 /* LONG */},
                                       {a.flow, "FLOW", "", 12, 0, 1, 8 /* REAL32 */},
                                       {a.alarms, "ALARM[0]", "4", 20, 3, 4, 1 /* BIT */}}),
      tagrelay_station_table(a.bits_io, max_queued, {bits}),
      tagrelay_item_table(a.bits_mbx, {{a.inputs, "INPUT[0]", "8", 100, 0, 8, 1 /* BIT */}}),
      tagrelay_station_table(a.bytes_io, max_queued, {bytes}),
      tagrelay_item_table(a.bytes_mbx, {{a.label, "LABEL", "", 0, 12, 1, 7 /* TEXT */},
                                        {a.stamp, "STAMP", "", 20, 0, 1, 22 /* TIM0 */},
                                        {a.code_text, "CODE_TEXT", "", 30, 0, 1, 4 /* WORD */},
                                        {a.counter, "COUNTER", "", 40, 0, 1, 4 /* WORD */}}),
  };
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(a.dir) / "ct", error);
  fs::create_directories(fs::path(a.dir) / RUNNING_DOMAIN / "ct", error);
  if (ct_write_file(a.dir + "/ct/object.ct", ct_build(object_tables(objects, 50))) != 0 ||
      ct_write_file(a.dir + "/" + RUNNING_DOMAIN + "/ct/tagrelay.ct", ct_build(tables)) != 0) {
    std::abort();
  }
  set_env("MVAPP", a.dir.c_str());
  set_env("MVDOMAIN", RUNNING_DOMAIN);
  set_env("MVPATH", (a.dir + "/inst").c_str());
  mvk_set_task_info(TASK_NAME, {a.status, a.message, "app", "bin", "-LS1"});
  // The peer registers first and binds its thread back to the task, so that the task's calls
  // without an id (MV_TAG_TYPE, MV_GETENV) are the task's in the per-task counts.
  a.peer = MV_REGISTER("PEER", "Peer", "", "", "");
  if (a.peer < 0) std::abort();
  mvk_bind_thread(TASK_NAME);
  return a;
}

// Removes the application folder and the environment it set; the kernel and the task's state
// are the caller's to reset.
inline void remove_running_application(RunningApplication& app) {
  if (!app.dir.empty()) remove_directory(app.dir);
  app.dir.clear();
  unset_env("MVAPP");
  unset_env("MVDOMAIN");
  unset_env("MVPATH");
}

// The peer writes a message into the task's mailbox (or `destination`): envelope as given,
// `data`/`length` the block; sender the peer. The kernel's result.
inline int peer_write(const RunningApplication& app, uint16_t type_word, TagRef mailbox,
                      const unsigned char* data, uint16_t length, uint16_t request_node = 0,
                      TagRef destination = TagRef{TAGREF_UNSET, 0}) {
  MailboxEnvelope envelope{};
  envelope.data = const_cast<unsigned char*>(data);
  envelope.capacity = length;
  envelope.length = length;
  envelope.type_word = type_word;
  envelope.request_node = request_node;
  envelope.mailbox = mailbox;
  envelope.sender = app.peer;
  if (destination.table == TAGREF_UNSET) destination = app.own_mailbox;
  return MV_WRITE_MBX(app.peer, app.peer, destination, &envelope);
}

// The peer takes every message out of `mailbox` (what the task sent it).
inline uint32_t peer_drain(const RunningApplication& app, TagRef mailbox) {
  uint32_t taken = 0;
  MailboxEnvelope drop{};
  while (MV_READ_MBX(app.peer, app.peer, mailbox, &drop, 0) == 0) ++taken;
  return taken;
}

// Whether a watched tag has a change pending for the task (see the header's note: its calls
// count as the task's).
inline bool has_pending_change() {
  if (g_watch.count == 0) return false;
  int32_t position = 0;
  TaskValue value{};
  if (MV_CHREAD(g_task.task_id, g_watch.tags, g_watch.count, &position, &value) != 0) {
    return false;
  }
  MV_SET_CHG(g_task.task_id, &g_watch.tags[position], 1);
  return true;
}

// Change cycles while has_pending_change, at most `limit`. The number run; `limit` + 1 when
// changes were still pending after `limit` cycles (the task keeps itself busy).
inline unsigned run_pending_cycles(unsigned limit) {
  unsigned cycles = 0;
  while (has_pending_change()) {
    if (cycles == limit) return limit + 1;
    note_cycle_result(wait_changes());
    ++cycles;
  }
  return cycles;
}

// Change cycles until one ends by the wait limit with nothing to report (wait limit 1 ms), at
// most `limit`. The number run before the idle one; `limit` + 1 when none was idle.
inline unsigned cycle_until_idle(unsigned limit) {
  mvk_set_wait_limit_ms(1);
  for (unsigned cycles = 0; cycles <= limit; ++cycles) {
    const int result = wait_changes();
    if (result == 0 && g_task.wait_outcome == MV_WAKE_TIMEOUT) return cycles;
    note_cycle_result(result);
  }
  return limit + 1;
}

// The peers' geometry: PLC1 32 words from 0, BITS 128 bits from 0 (the station addresses
// relatively: INPUT[0..7], bits 100..107, are bits 4..7 of byte 12 and 0..3 of byte 13), BYTES
// 64 bytes from 0.
struct PeerGeometry {
  TagRef io;
  unsigned size_class;
  uint16_t count, start;
  std::vector<unsigned char> memory;
  bool silent = false;
  uint64_t reads = 0, writes = 0, receives = 0;  // replies and unsolicited blocks sent
};

inline uint16_t flags_for(unsigned size_class) {
  return static_cast<uint16_t>(3 | 0x200 | size_class << 12);  // format 3, LSB first
}

// The caller as every station's peer, on its own thread: answer() takes what the task sent
// and answers it (QUERY with the geometry and the name, READ_REQUEST with the whole memory,
// WRITE_REQUEST with a WRITE_REPLY); receive() sends the memory unsolicited. `silent` peers
// take nothing (a peer that stopped answering).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const RunningApplication& app) : app_(app) {
    peers_ = {{app.plc1_io, 2, 32, 0, std::vector<unsigned char>(64)},
              {app.bits_io, 0, 128, 0, std::vector<unsigned char>(17)},
              {app.bytes_io, 1, 64, 0, std::vector<unsigned char>(64)}};
  }
  PeerGeometry& plc1() { return peers_[0]; }
  PeerGeometry& bits() { return peers_[1]; }
  PeerGeometry& bytes() { return peers_[2]; }

  // Answers every request waiting in the peers' mailboxes; the number answered.
  int answer() {
    int answered = 0;
    for (PeerGeometry& p : peers_) {
      if (p.silent) continue;
      for (;;) {
        unsigned char block[MESSAGE_BUFFER_SIZE];
        MailboxEnvelope request{};
        request.data = block;
        request.capacity = sizeof block;
        if (MV_READ_MBX(app_.peer, app_.peer, p.io, &request, 0) != 0) break;
        const unsigned type = request.type_word & 0x0F;
        std::vector<unsigned char> reply = header(p);
        unsigned reply_type = 0;
        if (type == QUERY) {
          reply_type = QUERY_REPLY;
          reply.insert(reply.end(), block + PAYLOAD_OFFSET, block + request.length);
        } else if (type == READ_REQUEST) {
          reply_type = READ_REPLY;
          reply.insert(reply.end(), p.memory.begin(), p.memory.end());
          ++p.reads;
        } else if (type == WRITE_REQUEST) {
          reply_type = WRITE_REPLY;
          reply.resize(BLOCK_HEADER_SIZE);
          ++writes;
          ++p.writes;
        } else {
          continue;
        }
        peer_write(app_, static_cast<uint16_t>(reply_type | 7 << 8), p.io, reply.data(),
                   static_cast<uint16_t>(reply.size()));
        ++answered;
      }
    }
    return answered;
  }

  // Unsolicited data: the whole device memory of a peer.
  void receive(PeerGeometry& p) {
    std::vector<unsigned char> block = header(p);
    block.insert(block.end(), p.memory.begin(), p.memory.end());
    if (peer_write(app_, static_cast<uint16_t>(RECEIVE | 7 << 8), p.io, block.data(),
                   static_cast<uint16_t>(block.size())) == 0) {
      ++p.receives;
    }
  }

  int writes = 0;

 private:
  std::vector<unsigned char> header(const PeerGeometry& p) {
    std::vector<unsigned char> h(BLOCK_HEADER_SIZE);
    put_le16(h.data(), flags_for(p.size_class));
    put_le16(h.data() + 2, p.count);
    put_le16(h.data() + 4, p.start);
    put_le16(h.data() + 6, 0);
    return h;
  }
  const RunningApplication& app_;
  std::vector<PeerGeometry> peers_;
};

inline void set_levels(PeerGeometry& plc1, int base) {
  for (int i = 0; i < 4; ++i) {
    put_le16(plc1.memory.data() + 2 * i, static_cast<uint16_t>(base + i));
  }
}

}  // namespace sb::testing
