// Loading the configuration: the records and registrations a configuration gives (loaded
// directly, as start-up step 8), and whole-task runs for every fatal check, the tolerated
// defects and a start-up fault walk.
#include "loading/config_loading.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/item_expansion.h"
#include "config/station_table.h"
#include "config/tagrelay_records.h"
#include "convert/block_to_tag.h"
#include "convert/conversion_plan.h"
#include "convert/time_layout.h"
#include "dispatch/watch_table.h"
#include "exchange/handshake.h"
#include "exchange/incoming.h"
#include "exchange/mailbox.h"
#include "exchange/requests.h"
#include "loading/test_application_fixture.h"
#include "platform/bytes/endian.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue.h"
#include "runtime/pause.h"
#include "runtime/status.h"
#include "runtime/task_stop.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::DemoConfiguration;
using testing::NO_TAG;
using testing::station_spec;
using testing::TaskExit;
using testing::TestApplication;

void no_pause(int) {}

class LoadingTest : public testing::TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    set_pause_handler(no_pause);
    reset_state();
    app.open();
  }
  void TearDown() override {
    mem_fail_at(0);
    mvk_fail_nth_call(0);
    reset_state();
    app.close();
    set_pause_handler(nullptr);
    TaskHarness::TearDown();
  }
  static void reset_state() {
    release_loaded_configuration();
    reset_records();
    reset_exchange_state();
    reset_watch_table();
  }

  // Start-up up to step 8 without the main sequence: registered, catalogue and layouts read.
  // Gives the exit code when loading stopped the task, else -1.
  int load() {
    register_as_task();
    setup_catalogue(g_task);
    EXPECT_EQ(setup_time_layouts(), 0);
    try {
      load_configuration();
    } catch (const TaskExit& exit) {
      return exit.code;
    }
    return -1;
  }

  // A whole run of the task that is asked to stop at its first wait: exit code.
  int run_to_first_wait() {
    mvk_request_stop(TASK_NAME);
    return run_task();
  }

  Station* station(int index) { return station_by_index(index); }

  TestApplication app;
};

// ---- What a configuration gives -------------------------------------------------------------

TEST_F(LoadingTest, DemoGivesEveryStationWithItsBlock) {
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  ASSERT_EQ(load(), -1);

  ASSERT_EQ(g_records.stations.count, 4u);  // entry 0 and three stations
  EXPECT_EQ(station(0)->block, nullptr);
  const char* names[] = {"PLC1", "BITS", "BYTES"};
  const TagRef mailboxes[] = {d.plc1_mbx, d.bits_mbx, d.bytes_mbx};
  const TagRef peers[] = {d.plc1_io, d.bits_io, d.bytes_io};
  for (int i = 1; i <= 3; ++i) {
    const Station& s = *station(i);
    EXPECT_STREQ(s.name, names[i - 1]);
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(station_row(i)->mailbox, mailboxes[i - 1]);
    EXPECT_EQ(s.envelope.mailbox, mailboxes[i - 1]);
    EXPECT_EQ(s.dest_mailbox, peers[i - 1]);
    EXPECT_EQ(s.default_buf, g_records.message_buffer);
    EXPECT_EQ(s.default_capacity, MESSAGE_BUFFER_SIZE);
    EXPECT_EQ(s.on_message, handle_station_message);
    ASSERT_NE(s.block, nullptr);
    EXPECT_EQ(s.block->max_queued, 10);
    ASSERT_NE(s.block->plan, nullptr) << "plan built at the end of loading";
    EXPECT_EQ(s.block->plan->item_count, s.block->item_count);
  }
  EXPECT_EQ(g_records.link.own_mailbox, d.own_mailbox);
  EXPECT_EQ(g_records.link.accept_flags, ACCEPT_QUERY);

  const StationBlock& plc1 = *station(1)->block;
  EXPECT_EQ(plc1.flags, BLOCK_READ_ENABLED | BLOCK_WRITE_TRIGGER);
  EXPECT_EQ(plc1.read_continuous, 0);
  EXPECT_EQ(plc1.addressing, 1);
  EXPECT_EQ(plc1.status_tag, d.plc1_status);
  EXPECT_EQ(plc1.read_ready, d.plc1_read_ready);
  EXPECT_EQ(plc1.write_ready, d.plc1_write_ready);
  EXPECT_EQ(plc1.read_sync, d.plc1_read_sync);
  EXPECT_EQ(plc1.write_sync, d.plc1_write_sync);
  EXPECT_EQ(plc1.rcv_sync, NO_TAG);
  // Watched hold and sync tags start held and busy; the others not.
  EXPECT_EQ(plc1.read_hold_state, 1u);
  EXPECT_EQ(plc1.write_hold_state, 0u);
  EXPECT_EQ(plc1.read_busy, 1u);
  EXPECT_EQ(plc1.write_busy, 2u);  // an analog sync tag is watched too
  EXPECT_EQ(plc1.rcv_busy, 0u);

  // Items: LEVEL[0..3] at 0..3, TOTAL at 10, FLOW at 12, ALARM[0..3] at 20 with bits 3..6.
  ASSERT_EQ(plc1.item_count, 10u);
  const uint16_t addresses[] = {0, 1, 2, 3, 10, 12, 20, 20, 20, 20};
  const uint16_t offsets[] = {0, 2, 4, 6, 8, 12, 20, 22, 24, 26};  // 4 analog, long, real, 4 bits
  for (uint32_t i = 0; i < plc1.item_count; ++i) {
    EXPECT_EQ(plc1.items[i].address, addresses[i]) << i;
    EXPECT_EQ(plc1.items[i].loaded_address, addresses[i]) << i;
    EXPECT_EQ(plc1.value_offsets[i], offsets[i]) << i;
    EXPECT_EQ(plc1.items[i].station, station(1));
  }
  EXPECT_EQ(plc1.item_tags[3], (TagRef{d.levels.table, static_cast<uint16_t>(d.levels.index + 3)}));
  EXPECT_EQ(plc1.items[9].bit_or_length, 6);
  EXPECT_EQ(plc1.items[9].descriptor, 0x106);
  EXPECT_EQ(plc1.addr_min, 0);
  EXPECT_EQ(plc1.addr_span, 21);
  EXPECT_EQ(plc1.loaded_addr_span, 21);

  // BITS: an analog read trigger makes it read continuously.
  const StationBlock& bits = *station(2)->block;
  EXPECT_EQ(bits.flags, BLOCK_READ_ENABLED);
  EXPECT_EQ(bits.read_continuous, 1);
  ASSERT_EQ(bits.item_count, 8u);
  EXPECT_EQ(bits.addr_min, 100);
  EXPECT_EQ(bits.addr_span, 1);
  EXPECT_EQ(bits.items[7].bit_or_length, 7);

  // BYTES: single-item writes (mode 1) and receives; text areas as loading sizes them.
  const StationBlock& bytes = *station(3)->block;
  EXPECT_EQ(bytes.flags, BLOCK_WRITE_MODE1 | BLOCK_RECEIVE);
  ASSERT_EQ(bytes.item_count, 3u);
  EXPECT_EQ(bytes.items[0].text_capacity, 12);  // TEXT: its length
  EXPECT_EQ(bytes.items[1].text_capacity, 80);  // TIM0
  EXPECT_EQ(bytes.items[1].bit_or_length, time_layout(0)->byte_count);
  EXPECT_EQ(bytes.items[2].text_capacity, 80);  // WORD shown as text
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bytes.value_offsets[i], i * MESSAGE_SLOT_SIZE);
    const MessageValue slot = message_slot_get(bytes.values + bytes.value_offsets[i]);
    EXPECT_EQ(slot.text, bytes.items[i].text);
    EXPECT_EQ(slot.capacity, bytes.items[i].text_capacity);
  }
  EXPECT_EQ(bytes.addr_span, 31);
}

TEST_F(LoadingTest, ANumberOnAMessageTagShowsItsText) {
  // The item's buffer is the one loading gave it, not a test's own.
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  ASSERT_EQ(load(), -1);
  const StationBlock& bytes = *station(3)->block;
  const BlockItem& code_text = bytes.items[2];
  ASSERT_EQ(code_text.conversion, WORD);
  const unsigned char element[] = {0x00, 0x80};  // 0x8000, low byte first: -32768
  unsigned char* slot = bytes.values + bytes.value_offsets[2];
  block_to_tag(slot, element, sizeof element, code_text);
  const MessageValue value = message_slot_get(slot);
  EXPECT_EQ(std::string(value.text, value.length), "-32768");
  EXPECT_EQ(value.text, code_text.text);
}

TEST_F(LoadingTest, RegistrationsCarryTheirStationOrItemAndSetTheFirstChanges) {
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  // Item tags changed before loading: those changes are cleared.
  mvk_write_number(d.levels, 5);
  ASSERT_EQ(load(), -1);

  struct Watched {
    TagRef tag;
    WatchCallback callback;
    uint32_t user;
  };
  const Station* bytes = station(3);
  const Watched expected[] = {
      {d.plc1_read, request_block_read, 1},
      {d.plc1_write, request_block_write, 1},
      {d.plc1_read_hold, on_read_hold, 1},
      {d.plc1_read_sync, on_read_sync, 1},
      {d.plc1_write_sync, on_write_sync, 1},
      {d.label, request_item_write, item_user_word(bytes, 0)},
      {d.stamp, request_item_write, item_user_word(bytes, 1)},
      {d.code_text, request_item_write, item_user_word(bytes, 2)},
      {d.own_mailbox, on_mailbox_change, 0},
  };
  EXPECT_EQ(g_watch.count, std::size(expected));  // nothing else: no analog read trigger
  for (const Watched& w : expected) {
    uint16_t at = 0;
    ASSERT_EQ(find_watched(w.tag, &at), 0) << w.tag.table << "," << w.tag.index;
    const CallbackNode* node = g_watch.chains[at];
    EXPECT_EQ(node->callback, w.callback) << w.tag.table << "," << w.tag.index;
    EXPECT_EQ(node->user, w.user) << w.tag.table << "," << w.tag.index;
    EXPECT_EQ(node->next, nullptr);
  }
  EXPECT_EQ(item_of_user_word(item_user_word(bytes, 2)), &bytes->block->items[2]);

  // Hold and sync tags report their value in the first cycle; triggers and items do not.
  std::vector<TagRef> pending;
  for (const Watched& w : expected) {
    int32_t position = 0;
    TaskValue value{};
    char text[80];
    message_slot_put(value.bytes, {text, sizeof text, 0});
    if (MV_CHREAD(g_task.task_id, &w.tag, 1, &position, &value) == 0) pending.push_back(w.tag);
  }
  EXPECT_EQ(pending, (std::vector<TagRef>{d.plc1_read_hold, d.plc1_read_sync, d.plc1_write_sync}));
  int32_t position = 0;
  TaskValue value{};
  EXPECT_NE(MV_CHREAD(g_task.task_id, station(1)->block->item_tags, 10, &position, &value), 0);
}

TEST_F(LoadingTest, RegistrationsFollowThePartsOrderNewestFirst) {
  // One digital tag as read trigger, read hold and item of a station with single-item writes:
  // its chain runs the item's callback, then the hold's, then the trigger's.
  const TagRef own = app.define("OWN", MAILBOX_TABLE);
  const TagRef mbx = app.define("ST", MAILBOX_TABLE);
  const TagRef io = app.define("ST_IO", MAILBOX_TABLE);
  const TagRef shared = app.define("SHARED", TAG_DIGITAL);
  StationSpec s = station_spec(mbx, "ST");
  s.read_enabled = 1;
  s.read_trigger = shared;
  s.read_hold = shared;
  s.write_mode = 2;
  app.write({tagrelay_task_table(own, 0), tagrelay_station_table(io, 1, {s}),
             tagrelay_item_table(mbx, {{shared, "SHARED", "", 0, 0, 1, 1}})});
  ASSERT_EQ(load(), -1);
  uint16_t at = 0;
  ASSERT_EQ(find_watched(shared, &at), 0);
  std::vector<WatchCallback> chain;
  for (const CallbackNode* n = g_watch.chains[at]; n != nullptr; n = n->next) {
    chain.push_back(n->callback);
  }
  EXPECT_EQ(chain, (std::vector<WatchCallback>{request_item_write, on_read_hold,
                                               request_block_read}));
  EXPECT_EQ(station(1)->block->flags, BLOCK_READ_ENABLED | BLOCK_WRITE_MODE2);
}

TEST_F(LoadingTest, ASecondItemTableExtendsItsStation) {
  const TagRef own = app.define("OWN", MAILBOX_TABLE);
  const TagRef mbx = app.define("ST", MAILBOX_TABLE);
  const TagRef io = app.define("ST_IO", MAILBOX_TABLE);
  const TagRef a = app.define("A", TAG_ANALOG, 3);
  const TagRef b = app.define("B", TAG_MESSAGE, 1, 80);
  const TagRef c = app.define("C", TAG_LONG);
  StationSpec s = station_spec(mbx, "ST");
  s.write_mode = 1;
  app.write({tagrelay_task_table(own, 0), tagrelay_station_table(io, 1, {s}),
             tagrelay_item_table(mbx, {{a, "A[0]", "3", 50, 0, 3, 4}, {b, "B", "", 60, 0, 1, 4}}),
             tagrelay_item_table(mbx, {{c, "C", "", 40, 0, 1, 5}})});
  ASSERT_EQ(load(), -1);
  const Station* st = station(1);
  const StationBlock& block = *st->block;
  ASSERT_EQ(block.item_count, 5u);
  EXPECT_EQ(block.item_tags[4], c);
  EXPECT_EQ(block.items[4].address, 40);
  EXPECT_EQ(block.addr_min, 40);
  EXPECT_EQ(block.addr_span, 21);  // 40..60 over both tables
  const uint16_t offsets[] = {0, 2, 4, 6, static_cast<uint16_t>(6 + MESSAGE_SLOT_SIZE)};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(block.value_offsets[i], offsets[i]) << i;
  // The message slot still names its text after the arrays grew.
  EXPECT_EQ(message_slot_get(block.values + 6).text, block.items[3].text);
  // Every item keeps the registration naming it.
  for (uint32_t i = 0; i < 5; ++i) {
    uint16_t at = 0;
    ASSERT_EQ(find_watched(block.item_tags[i], &at), 0);
    EXPECT_EQ(item_of_user_word(g_watch.chains[at]->user), &block.items[i]) << i;
  }
  EXPECT_EQ(block.plan->item_count, 5u);
}

TEST_F(LoadingTest, ItemTablesOfNoStationAreSkipped) {
  // One names a mailbox that no station has, one the task's own mailbox (entry 0, no block).
  const DemoConfiguration d = demo_configuration(app);
  std::vector<CtTable> tables = d.tables;
  tables.insert(tables.begin() + 1, tagrelay_item_table(d.own_mailbox, {{d.total, "TOTAL", "", 0, 0, 1, 5}}));
  tables.push_back(tagrelay_item_table(d.plc1_io, {{d.total, "TOTAL", "", 0, 0, 1, 5}}));
  app.write(tables);
  ASSERT_EQ(load(), -1);
  EXPECT_EQ(station(0)->block, nullptr);
  EXPECT_EQ(station(1)->block->item_count, 10u);
  EXPECT_EQ(station(2)->block->item_count, 8u);
  EXPECT_EQ(station(3)->block->item_count, 3u);
}

TEST_F(LoadingTest, AStationWithoutAnItemTableHasNoItemArrays) {
  const TagRef own = app.define("OWN", MAILBOX_TABLE);
  const TagRef mbx = app.define("ST", MAILBOX_TABLE);
  const TagRef io = app.define("ST_IO", MAILBOX_TABLE);
  const TagRef other = app.define("OTHER", MAILBOX_TABLE);
  const TagRef a = app.define("A", TAG_ANALOG);
  // Three tables, the item table of no station.
  app.write({tagrelay_task_table(own, 0), tagrelay_station_table(io, 1, {station_spec(mbx, "ST")}),
             tagrelay_item_table(other, {{a, "A", "", 5, 0, 1, 4}})});
  ASSERT_EQ(load(), -1);
  const StationBlock& block = *station(1)->block;
  EXPECT_EQ(block.item_count, 0u);
  EXPECT_EQ(block.item_tags, nullptr);
  EXPECT_EQ(block.values, nullptr);
  EXPECT_EQ(block.value_offsets, nullptr);
  EXPECT_EQ(block.items, nullptr);
  EXPECT_EQ(block.addr_min, ADDR_MIN_NONE);
  EXPECT_EQ(block.addr_span, 0);
}

TEST_F(LoadingTest, AStationWhoseRecordsMapNothingKeepsAnEmptyBlock) {
  const TagRef own = app.define("OWN", MAILBOX_TABLE);
  const TagRef mbx = app.define("ST", MAILBOX_TABLE);
  const TagRef io = app.define("ST_IO", MAILBOX_TABLE);
  const TagRef a = app.define("A", TAG_ANALOG, 3);
  // The item table maps nothing: its only record is an array run of count 0.
  app.write({tagrelay_task_table(own, 0), tagrelay_station_table(io, 1, {station_spec(mbx, "ST")}),
             tagrelay_item_table(mbx, {{a, "A[0]", "3", 5, 0, 0, 4}})});
  ASSERT_EQ(load(), -1);
  const StationBlock& block = *station(1)->block;
  EXPECT_EQ(block.item_count, 0u);
  EXPECT_EQ(block.addr_min, ADDR_MIN_NONE);
  EXPECT_EQ(block.addr_span, 0);
  ASSERT_NE(block.plan, nullptr);
  EXPECT_EQ(block.plan->run_count, 0u);
}

TEST_F(LoadingTest, TableHeadersOfOtherLengths) {
  const DemoConfiguration d = demo_configuration(app);
  std::vector<CtTable> tables = d.tables;
  // A task table header that stops before accept_flags, and a station table header longer
  // than its 8 bytes.
  tables[0].header.resize(4);
  tables[1].header.resize(24, 0x42);
  app.write(tables);
  g_task.console_level = 2;
  ASSERT_EQ(load(), -1);
  EXPECT_EQ(g_records.link.own_mailbox, d.own_mailbox);
  EXPECT_EQ(g_records.link.accept_flags, 0);
  EXPECT_EQ(station(1)->block->max_queued, 10);
  const std::vector<std::string> texts = console_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Configuration table 1: header of 24 bytes, only the first 8 are read"),
            texts.end());
  const char* text = lookup_text("DBG_CTHEADER");
  EXPECT_NE(std::strstr(text, "%d"), nullptr);
}

// ---- Fatal checks and tolerated defects, whole-task runs --------------------------------------

// The configuration file's bytes for a case, from the demo configuration.
using Breaker = std::function<Bytes(TestApplication&, DemoConfiguration&)>;

Bytes build(const std::vector<CtTable>& tables) { return ct_build(tables); }

struct FatalCase {
  const char* what;
  Breaker configuration;  // empty bytes: no configuration file at all
  std::string message;    // the message tag's text
};

// Index entry 2 cut short; tables 0 and 1 both read their headers from the bytes at 50..65.
Bytes cut_index(TestApplication&, DemoConfiguration& d) {
  Bytes b(66, 0);
  put_word(&b, 0, CT_MAGIC);
  put_word(&b, 4, 3);  // three tables
  for (int t = 0; t < 2; ++t) {
    const std::size_t e = 6 + 22 * t;
    put_word(&b, e, t == 1 ? STATION_TABLE_TYPE : 0);
    put_dword(&b, e + 12, 50);
    put_word(&b, e + 16, t == 0 ? 16 : 8);
    put_word(&b, e + 18, t == 0 ? 0 : 112);
  }
  put_tag_ref(&b, 50, d.own_mailbox);
  return b;
}

std::vector<FatalCase> fatal_cases() {
  return {
      {"no file", [](TestApplication&, DemoConfiguration&) { return Bytes{}; },
       "Configuration table file cannot be opened or is not a CT file"},
      {"not a CT file",
       [](TestApplication&, DemoConfiguration&) { return Bytes(64, 'X'); },
       "Configuration table file cannot be opened or is not a CT file"},
      {"two tables",
       [](TestApplication&, DemoConfiguration& d) {
         return build({d.tables[0], d.tables[1]});
       },
       "Configuration table file holds fewer than 3 tables"},
      {"index cut", cut_index, "Configuration table index entry cannot be read"},
      {"task table without data",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[0].without_data = true;
         return build(d.tables);
       },
       "Configuration table header cannot be read"},
      {"station table without data",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[3].without_data = true;
         return build(d.tables);
       },
       "Configuration table header cannot be read"},
      {"item table without data",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[6].without_data = true;
         return build(d.tables);
       },
       "Configuration table header cannot be read"},
      {"station record cut",
       [](TestApplication&, DemoConfiguration& d) {
         Bytes b = build({d.tables[0], d.tables[2], d.tables[1]});
         b.pop_back();
         return b;
       },
       "Configuration table record cannot be read"},
      {"item record cut",
       [](TestApplication&, DemoConfiguration& d) {
         Bytes b = build(d.tables);
         b.pop_back();
         return b;
       },
       "Configuration table record cannot be read"},
      {"own mailbox not a mailbox",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[0] = tagrelay_task_table(d.plc1_read, ACCEPT_QUERY);  // a digital tag
         return build(d.tables);
       },
       "Mailbox link start-up failed, result " + std::to_string(MV_E_TAG)},
      {"station not in the object table",
       [](TestApplication&, DemoConfiguration& d) {
         StationSpec s = station_spec(d.bits_mbx, "NOSUCH");
         d.tables[3] = tagrelay_station_table(d.bits_io, 10, {s});
         return build(d.tables);
       },
       "Station NOSUCH cannot be registered: name or mailbox not in the object table"},
      {"station mailbox differs from the object table",
       [](TestApplication&, DemoConfiguration& d) {
         StationSpec s = station_spec(d.bytes_mbx, "BITS");  // BITS names another mailbox
         d.tables[3] = tagrelay_station_table(d.bits_io, 10, {s});
         return build(d.tables);
       },
       "Station BITS cannot be registered: name or mailbox not in the object table"},
      {"query cannot be sent",
       [](TestApplication&, DemoConfiguration& d) {
         StationSpec s = station_spec(d.bits_mbx, "BITS");
         d.tables[3] = tagrelay_station_table(d.plc1_read, 10, {s});  // not a mailbox
         return build(d.tables);
       },
       "Station BITS: query cannot be sent, result " + std::to_string(MV_E_TAG)},
      {"item tag unknown to the kernel",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[4] = tagrelay_item_table(d.bits_mbx, {{NO_TAG, "GHOST", "", 0, 0, 1, 1}});
         return build(d.tables);
       },
       "Kernel does not know the tag or the item tags of GHOST"},
      {"array run past the end",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[4] = tagrelay_item_table(d.bits_mbx, {{d.inputs, "INPUT[3]", "8", 0, 0, 6, 1}});
         return build(d.tables);
       },
       "Item count does not fit the array tag INPUT[3]"},
      {"subscript past the end",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[4] = tagrelay_item_table(d.bits_mbx, {{d.inputs, "INPUT[8]", "8", 0, 0, 1, 1}});
         return build(d.tables);
       },
       "Item count does not fit the array tag INPUT[8]"},
      {"conversion 0",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[2] = tagrelay_item_table(d.plc1_mbx, {{d.levels, "LEVEL[0]", "4", 0, 0, 4, 4},
                                                        {d.total, "TOTAL", "", 10, 0, 1, 0}});
         return build(d.tables);
       },
       "Station PLC1: conversion code out of range in the item at element 4"},
      {"conversion 32",
       [](TestApplication&, DemoConfiguration& d) {
         d.tables[2] = tagrelay_item_table(d.plc1_mbx, {{d.total, "TOTAL", "", 10, 0, 1, 32}});
         return build(d.tables);
       },
       "Station PLC1: conversion code out of range in the item at element 0"},
      {"value offsets past 16 bits",
       [](TestApplication& app, DemoConfiguration& d) {
         // Message slots whose last offset passes 16 bits: the kernel refuses the list. The
         // count follows the slot's size, which holds a pointer (12 bytes, 8 on 32-bit targets).
         const uint32_t n = 0x10000 / MESSAGE_SLOT_SIZE + 2;
         const TagRef many = app.define("MANY", TAG_MESSAGE, n, 8);
         d.tables[4] = tagrelay_item_table(
             d.bits_mbx, {{many, "MANY[0]", std::to_string(n), 0, 0, static_cast<uint16_t>(n), 7}});
         return build(d.tables);
       },
       "Kernel does not know the tag or the item tags of BITS"},
      {"more items than a station can name",
       [](TestApplication& app, DemoConfiguration& d) {
         const TagRef a = app.define("HUGE_A", TAG_DIGITAL, 40000);
         const TagRef b = app.define("HUGE_B", TAG_ANALOG, 30000);
         d.tables.insert(d.tables.begin() + 5,
                         tagrelay_item_table(d.bits_mbx, {{a, "HUGE_A[0]", "40000", 0, 0, 40000, 1}}));
         d.tables.insert(d.tables.begin() + 6,
                         tagrelay_item_table(d.bits_mbx, {{b, "HUGE_B[0]", "30000", 0, 0, 30000, 4}}));
         return build(d.tables);
       },
       "Kernel does not know the tag or the item tags of BITS"},
  };
}

TEST_F(LoadingTest, EveryFatalCheckStopsWithItsMessageAndExitCodeOne) {
  for (const FatalCase& c : fatal_cases()) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    DemoConfiguration d = demo_configuration(app);
    const Bytes bytes = c.configuration(app, d);
    if (bytes.empty()) {
      app.write(d.tables);
      std::filesystem::remove(app.configuration_path());
    } else {
      app.write_bytes(bytes);
    }
    EXPECT_EQ(run_to_first_wait(), EXIT_FATAL);
    EXPECT_EQ(status(), STATUS_STOPPED);
    EXPECT_EQ(message(), c.message);
    const std::vector<std::string> texts = console_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Configuration loaded"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), lookup_text("RUN")), 0);
  }
}

TEST_F(LoadingTest, TheDemoRunsAndLogsTheLoadedConfiguration) {
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  EXPECT_EQ(run_to_first_wait(), EXIT_STOPPED);
  const std::vector<std::string> texts = console_texts();
  const auto loaded = std::find(texts.begin(), texts.end(), "Configuration loaded");
  const auto running = std::find(texts.begin(), texts.end(), lookup_text("RUN"));
  ASSERT_NE(loaded, texts.end());
  ASSERT_NE(running, texts.end());
  EXPECT_LT(loaded, running);
  // Each station's query went to its peer's mailbox.
  for (TagRef peer : {d.plc1_io, d.bits_io, d.bytes_io}) {
    EXPECT_EQ(mvk_mailbox_messages(peer).size(), 1u);
  }
}

TEST_F(LoadingTest, AnAnalogBlockWriteTriggerIsReportedAndLoadingGoesOn) {
  DemoConfiguration d = demo_configuration(app);
  StationSpec s = station_spec(d.bits_mbx, "BITS");
  s.write_enabled = 1;
  s.write_trigger = d.bits_read;  // analog
  d.tables[3] = tagrelay_station_table(d.bits_io, 10, {s});
  app.write(d.tables);
  EXPECT_EQ(run_to_first_wait(), EXIT_STOPPED);
  const std::vector<std::string> texts = console_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Station BITS: block-write trigger is not a digital tag, block writes are off"),
            texts.end());
  EXPECT_EQ(station(2)->block->flags & BLOCK_WRITE_TRIGGER, 0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Configuration loaded"), texts.end());
}

// "NO_BWTRIGGER" is an error while running: status 2 as loading goes on, not 0 ("stopped").
TEST_F(LoadingTest, AnAnalogBlockWriteTriggerPostsTwoNotStopped) {
  DemoConfiguration d = demo_configuration(app);
  StationSpec s = station_spec(d.bits_mbx, "BITS");
  s.write_enabled = 1;
  s.write_trigger = d.bits_read;  // analog
  d.tables[3] = tagrelay_station_table(d.bits_io, 10, {s});
  app.write(d.tables);
  ASSERT_EQ(load(), -1);
  EXPECT_EQ(message(), "Station BITS: block-write trigger is not a digital tag, block writes are off");
  EXPECT_EQ(status(), STATUS_FAILED);
}

// A hold or sync tag the kernel does not mark changed at loading: its state comes from the
// tag's value (a set read hold holds; a clear sync tag holds nothing), and "MV_SET_CHG" says so.
TEST_F(LoadingTest, AFailedFirstMarkingTakesTheStateFromTheTagsValue) {
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  mvk_fail_next("MV_SET_CHG", 100, 7);
  g_task.console_level = 1;
  ASSERT_EQ(load(), -1);
  bool any = false;
  for (int i = 1; station(i) != nullptr; ++i) {
    const StationBlock& block = *station(i)->block;
    // Every watched hold and sync tag of the demo is 0 at start: nothing held, nothing ignored.
    EXPECT_EQ(block.read_hold_state, 0u) << i;
    EXPECT_EQ(block.write_hold_state, 0u) << i;
    EXPECT_EQ(block.rcv_hold_state, 0u) << i;
    EXPECT_EQ(block.read_busy, 0u) << i;
    EXPECT_EQ(block.write_busy, 0u) << i;
    EXPECT_EQ(block.rcv_busy, 0u) << i;
    any = true;
  }
  EXPECT_TRUE(any);
  const std::vector<std::string> texts = console_texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("407") != std::string::npos;
  }));
}

TEST_F(LoadingTest, ChangeFlagsThatCannotBeClearedAreReportedAndLoadingGoesOn) {
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  mvk_fail_next("MV_CLEAR_CHG", 1, 7);
  EXPECT_EQ(run_to_first_wait(), EXIT_STOPPED);
  const std::vector<std::string> texts = console_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Clearing the change flags of CTLOAD of station PLC1 failed, error 407"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Configuration loaded"), texts.end());
}

// ---- The loaded records at work ----------------------------------------------------------------

// Waits (bounded) until `done` holds; false after the time ran out.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A peer on node 7 writes a message into the task's mailbox, as an I/O server would.
constexpr uint16_t PEER_NODE = 7;
void peer_sends(int16_t peer, TagRef own_mailbox, uint16_t msg_type, TagRef station_mailbox,
                Bytes data) {
  MailboxEnvelope envelope{};
  envelope.data = data.data();
  envelope.capacity = static_cast<uint16_t>(data.size());
  envelope.length = static_cast<uint16_t>(data.size());
  envelope.type_word = static_cast<uint16_t>(msg_type | PEER_NODE << 8);
  envelope.mailbox = station_mailbox;
  envelope.sender = peer;
  ASSERT_EQ(MV_WRITE_MBX(peer, peer, own_mailbox, &envelope), 0);
}

Bytes words(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  return bytes;
}

TEST_F(LoadingTest, ALoadedStationIsLearntAndReadsIntoItsItemTags) {
  // The demo's word-sized station: its peer on another node answers the start-up query with
  // its geometry (size class 2, bits from the least significant, 32 words from 0), then a read.
  const DemoConfiguration d = demo_configuration(app);
  app.write(d.tables);
  set_arguments("-d2");
  const int16_t peer = MV_REGISTER("PEER", "Peer", "", "", "");
  ASSERT_GE(peer, 0);
  int code = -1;
  std::thread task([&] { code = run_task(); });
  // However the test ends, the task stops and its thread is joined.
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      mvk_request_stop(TASK_NAME);
      if (thread.joinable()) thread.join();
    }
  } joiner{task};

  // 1. The query arrives; the reply teaches the station its peer.
  ASSERT_TRUE(eventually([&] { return mvk_mailbox_messages(d.plc1_io).size() == 1; }));
  Bytes reply = words({0x2203, 32, 0, 0x0C00});  // format 3, lsb_first, size class 2
  for (char c : std::string("PLC1")) reply.push_back(static_cast<unsigned char>(c));
  peer_sends(peer, d.own_mailbox, 1 /* QUERY_REPLY */, d.plc1_mbx, reply);
  // Taken in (the records belong to the task's thread: look only through the kernel).
  ASSERT_TRUE(eventually([&] { return mvk_mailbox_messages(d.own_mailbox).empty(); }));

  // 2. The operator's read trigger sends a read request; the peer replies with its block.
  ASSERT_EQ(mvk_await_waiting(TASK_NAME, 5000), 0);
  mvk_write_number(d.plc1_read, 1);
  ASSERT_TRUE(eventually([&] { return mvk_mailbox_messages(d.plc1_io).size() == 2; }));
  EXPECT_EQ(mvk_mailbox_messages(d.plc1_io)[1].envelope.type_word & 0x0F, 2);  // READ_REQUEST
  Bytes block = words({0x2203, 32, 0, 0x0C00});
  Bytes payload(64, 0);
  const uint16_t levels[] = {100, 0xFFFF, 0x8000, 7};  // words 0..3: 100, -1, -32768, 7
  for (int i = 0; i < 4; ++i) put_word(&payload, 2 * i, levels[i]);
  put_dword(&payload, 20, 123456);                       // LONG at word 10
  put_dword(&payload, 24, float_to_bits(2.5f));          // REAL32 at word 12
  put_word(&payload, 40, 0x0028);                        // word 20: bits 3 and 5 set
  block.insert(block.end(), payload.begin(), payload.end());
  peer_sends(peer, d.own_mailbox, 3 /* READ_REPLY */, d.plc1_mbx, block);

  double third = 0;
  ASSERT_TRUE(eventually([&] {
    return mvk_read_number({d.levels.table, static_cast<uint16_t>(d.levels.index + 3)}, &third) ==
               0 &&
           third == 7;
  }));
  mvk_request_stop(TASK_NAME);
  task.join();
  EXPECT_EQ(code, EXIT_STOPPED);
  EXPECT_TRUE(peer_known(station(1)));
  EXPECT_EQ(station_row(1)->peer_node, PEER_NODE);

  const double want_levels[] = {100, -1, -32768, 7};
  for (uint16_t i = 0; i < 4; ++i) {
    double v = 0;
    mvk_read_number({d.levels.table, static_cast<uint16_t>(d.levels.index + i)}, &v);
    EXPECT_EQ(v, want_levels[i]) << "LEVEL[" << i << "]";
  }
  double total = 0, flow = 0;
  mvk_read_number(d.total, &total);
  mvk_read_number(d.flow, &flow);
  EXPECT_EQ(total, 123456);
  EXPECT_EQ(flow, 2.5);
  const double want_alarms[] = {1, 0, 1, 0};  // bits 3, 4, 5, 6 of word 20
  for (uint16_t i = 0; i < 4; ++i) {
    double v = -1;
    mvk_read_number({d.alarms.table, static_cast<uint16_t>(d.alarms.index + i)}, &v);
    EXPECT_EQ(v, want_alarms[i]) << "ALARM[" << i << "]";
  }
  const std::vector<std::string> texts = console_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Query reply from PLC1: size class 2, swap 0, lsb first 1, start 0, count 32"),
            texts.end());
}

// ---- Start-up fault walk ---------------------------------------------------------------------

class LoadingFaultWalk : public LoadingTest {
 protected:
  // One run of the demo with the fault armed by `arm`; checks how it ended.
  void walk(const char* what, const std::function<void(unsigned long)>& arm,
            const std::function<unsigned long()>& used) {
    unsigned long clean = 0;
    {
      const DemoConfiguration d = demo_configuration(app);
      app.write(d.tables);
      ASSERT_EQ(run_to_first_wait(), EXIT_STOPPED);
      clean = used();
    }
    ASSERT_GT(clean, 0u);
    int fatal_runs = 0;
    for (unsigned long n = 1; n <= clean; ++n) {
      SCOPED_TRACE(std::string(what) + " " + std::to_string(n));
      TearDown();
      SetUp();
      const DemoConfiguration d = demo_configuration(app);
      app.write(d.tables);
      mvk_request_stop(TASK_NAME);
      arm(n);
      const int code = run_task();
      mem_fail_at(0);
      mvk_fail_nth_call(0);
      if (code == EXIT_STOPPED) continue;
      ASSERT_EQ(code, EXIT_FATAL);
      ++fatal_runs;
      const std::vector<std::string> texts = console_texts();
      if (texts.empty()) continue;  // registration refused: nothing is written
      const std::string& last = texts.back();
      EXPECT_TRUE(testing::startup_fatal_text(last)) << last;
      EXPECT_EQ(std::count(texts.begin(), texts.end(), lookup_text("RUN")), 0) << last;
    }
    EXPECT_GT(fatal_runs, 0);
  }
};

TEST_F(LoadingFaultWalk, EveryKernelCallOfStartUpFailingOnce) {
  walk("kernel call", [](unsigned long n) { mvk_fail_nth_call(n); }, [] { return mvk_calls(); });
}

TEST_F(LoadingFaultWalk, EveryMemoryRequestOfStartUpFailingOnce) {
  walk("memory request", [](unsigned long n) { mem_fail_at(n); }, [] { return mem_requests(); });
}

}  // namespace
}  // namespace sb
