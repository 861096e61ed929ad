/*
 * Tests the configuration check from end to end: each case describes a configuration, writes it as
 * real object.ct and tagrelay.ct files in a temporary directory and compares the findings word for
 * word. Config starts out valid, a case changes a few fields, and the fixture's check method
 * builds the tables, writes both files and runs ct_check. The fixture's input carries what lies
 * outside the files, such as peers, element size and time layouts. Further tests cover the
 * placement map, unreadable files and the exact limit of a data block.
 */
#include "tools/ct_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/conversion_code.h"
#include "tools/app_tables.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

// A configuration in the writer library's terms, changed by each case before it is written.
struct Config {
  // These defaults match the objects list below: 5:0 is OWN, 5:1 is PEER and 5:2 is ST1. A case
  // that moves one reference may have to move its partners to stay at a single finding.
  TagRef own{5, 0};
  TagRef dest{5, 1};
  StationSpec station;
  std::vector<ItemSpec> items;
  // Has to equal the station's mailbox, since the item table finds its station through it.
  TagRef item_station{5, 2};
  std::vector<CtTable> extra;  // tables appended after the item table
  bool item_table_first = false;
  // The third member is the tag's first reference. LEVEL takes 1:0 to 1:9, so WIDE starts at 1:10
  // and ends at 1:40009; 1:50000 therefore belongs to no tag.
  std::vector<ObjectEntry> objects = {
      {"OWN", "", {5, 0}},        {"PEER", "", {5, 1}},      {"ST1", "", {5, 2}},
      {"TRIG", "", {0, 0}},       {"LEVEL", "[10]", {1, 0}}, {"TXT", "", {3, 0}},
      {"GRID", "[3][4]", {4, 0}},  {"TOTALS", "[1100]", {2, 0}}, {"WIDE", "[40000]", {1, 10}},
  };
  Config() {
    station.mailbox = {5, 2};
    station.name = "ST1";
    // Unset fields need the explicit marker, because 0:0 would name TRIG, a real tag in this list.
    for (TagRef* r :
         {&station.read_trigger, &station.write_trigger, &station.status_tag, &station.read_ready,
          &station.write_ready, &station.rcv_ready, &station.read_hold, &station.write_hold,
          &station.rcv_hold, &station.read_sync, &station.write_sync, &station.rcv_sync}) {
      *r = TAG_NOT_CONFIGURED;
    }
    station.read_trigger = {0, 0};
    station.read_enabled = 1;
    ItemSpec level;
    // 1:3 is LEVEL[3], and a run of 7 from there ends exactly at LEVEL[9], the last element. One
    // more would pass the array's end. The run takes addresses 20 to 26.
    level.tag = {1, 3};
    level.tag_name = "LEVEL[3]";
    level.dims = "10";
    level.address = 20;
    level.count = 7;
    level.conversion = WORD;
    items = {level};
  }
};

// Each test gets its own directory and a fresh input, so files and settings do not carry over from
// one test to the next.
struct CtCheckTest : ::testing::Test {
  void SetUp() override {
    dir = make_temp_directory();
    // A fatal failure here keeps the test body from running, so no files are written to paths
    // built on an empty directory name.
    ASSERT_FALSE(dir.empty());
    for (int n = 0; n < 10; ++n) input.layout_bytes[n] = 6;
    input.layout_bytes[9] = 0;  // TIM9 missing from the catalogue
    input.object_path = dir + "/object.ct";
    input.config_path = dir + "/tagrelay.ct";
  }
  void TearDown() override { remove_directory(dir); }
  // Writes both files anew on each call and leaves them in place, so a test can go on to read or
  // replace them. The write results use EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<std::string> check(const Config& c) {
    // The order fixes the table numbers quoted in the findings: task 0, stations 1, items 2, and
    // extra tables from 3 on. With item_table_first, stations and items change places.
    std::vector<CtTable> tables = {tagrelay_task_table(c.own, 1)};
    CtTable stations = tagrelay_station_table(c.dest, 10, {c.station});
    CtTable items = tagrelay_item_table(c.item_station, c.items);
    if (c.item_table_first) {
      tables.push_back(items);
      tables.push_back(stations);
    } else {
      tables.push_back(stations);
      tables.push_back(items);
    }
    for (const CtTable& t : c.extra) tables.push_back(t);
    EXPECT_EQ(ct_write_file(input.object_path, ct_build(object_tables(c.objects, 3))), 0);
    EXPECT_EQ(ct_write_file(input.config_path, ct_build(tables)), 0);
    return ct_check(input);
  }
  std::string dir;
  CtCheckInput input;
};

TEST_F(CtCheckTest, AGoodConfigurationHasNoFinding) {
  Config c;
  // 0:0 where object.ct has no tag counts as not configured too.
  c.objects[3].tag_ref = {0, 7};
  // TRIG has moved to 0:7, so the read trigger follows it. That leaves no tag at 0:0, and the
  // status tag set to 0:0 passes as unset.
  c.station.read_trigger = {0, 7};
  c.station.status_tag = {0, 0};
  EXPECT_EQ(check(c), std::vector<std::string>{});
}

// Each case makes one thing wrong and expects exactly one finding. The whole list is compared, so
// a side effect that adds a second finding fails the case too.
TEST_F(CtCheckTest, EachBrokenConfigurationNamesItsFinding) {
  const struct {
    const char* what;
    std::function<void(Config*)> change;
    const char* finding;
  } cases[] = {
      {"own mailbox not a mailbox",
       [](Config* c) {
         // 0:0 is held by TRIG, so the text can name the tag; a reference without a holder would
         // give the "not a tag" text, as in the next case.
         c->own = {0, 0};
       },
       "table 0 (task table), header, own_mailbox: 0:0 ('TRIG') is not a mailbox"},
      {"dest mailbox unknown",
       [](Config* c) {
         c->dest = {5, 9};
       },
       "table 1 (station table), header, dest_mailbox: 5:9 is not a tag of object.ct"},
      {"station mailbox differs from its name",
       [](Config* c) {
         c->station.mailbox = {5, 1};
         // The item table moves along with the station, otherwise it would find no station and add
         // a second finding.
         c->item_station = {5, 1};
       },
       "table 1 (station table), record 0, mailbox: 5:1 differs from 5:2, the reference of 'ST1' "
       "in object.ct"},
      {"station name unknown", [](Config* c) { c->station.name = "ST2"; },
       "table 1 (station table), record 0, name: 'ST2' is not in object.ct"},
      {"control tag unknown",
       [](Config* c) {
         c->station.read_sync = {1, 50000};
       },
       "table 1 (station table), record 0, read_sync: 1:50000 is not a tag of object.ct"},
      {"block write without digital trigger",
       [](Config* c) {
         // Both changes are needed: the trigger's kind is looked at only when write_enabled is
         // set, and 1:0 is LEVEL[0], which is not digital.
         c->station.write_enabled = 1;
         c->station.write_trigger = {1, 0};
       },
       "table 1 (station table), record 0, write_trigger: write_enabled is set but the trigger is "
       "not a digital tag (the task gives NO_BWTRIGGER and no block write)"},
      {"item table before its station", [](Config* c) { c->item_table_first = true; },
       "table 1 (item table), header, station: 5:2 is the mailbox of no station before this table "
       "(the task skips it)"},
      {"item tag differs from its name",
       [](Config* c) {
         c->items[0].tag = {1, 4};
       },
       "table 2 (item table), record 0, tag: 1:4 differs from 1:3, the reference of 'LEVEL[3]' in "
       "object.ct"},
      {"item name unknown", [](Config* c) { c->items[0].tag_name = "LEVELS[3]"; },
       "table 2 (item table), record 0, tag_name: 'LEVELS[3]' is not in object.ct"},
      {"item subscript past the array", [](Config* c) { c->items[0].tag_name = "LEVEL[10]"; },
       "table 2 (item table), record 0, tag_name: 'LEVEL[10]' does not fit the dimensions \"[10]\" "
       "of object.ct"},
      {"array run past its end", [](Config* c) { c->items[0].count = 8; },
       "table 2 (item table), record 0, count: 8 elements from 'LEVEL[3]' pass the array's end (7 "
       "left)"},
      {"two-dimensional run past its end",
       [](Config* c) {
         // GRID[1][2] is element 1 * 4 + 2 = 6, hence 4:6. Of 12 elements 6 are left, so a run of
         // 7 is one too many. The dims "3,4" agree with "[3][4]" and add no finding.
         c->items[0] = ItemSpec{{4, 6}, "GRID[1][2]", "3,4", 0, 0, 7, LONG};
       },
       "table 2 (item table), record 0, count: 7 elements from 'GRID[1][2]' pass the array's end "
       "(6 left)"},
      {"item dims differ", [](Config* c) { c->items[0].dims = "12"; },
       "table 2 (item table), record 0, dims: \"12\" differs from \"[10]\" in object.ct"},
      {"conversion 0", [](Config* c) { c->items[0].conversion = 0; },
       "table 2 (item table), record 0, conversion: 0 is outside 1..31"},
      {"conversion 32", [](Config* c) { c->items[0].conversion = 32; },
       "table 2 (item table), record 0, conversion: 32 is outside 1..31"},
      {"time layout missing",
       [](Config* c) {
         // SetUp gave TIM9 a layout of 0 bytes, which stands for a missing one.
         c->items[0] = ItemSpec{{3, 0}, "TXT", "", 0, 0, 1, TIM9};
       },
       "table 2 (item table), record 0, conversion: TIM9 has no layout in the catalogue"},
      {"two stations on one mailbox",
       [](Config* c) { c->extra.push_back(tagrelay_station_table(c->dest, 1, {c->station})); },
       "table 3 (station table), record 0, mailbox: 5:2 is the mailbox of table 1 (station table), "
       "record 0 already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Config per case keeps one case's change out of the next.
    Config config;
    c.change(&config);
    EXPECT_EQ(check(config), std::vector<std::string>{c.finding});
  }
}

// What the task would run otherwise than written, each with the finding that says so.
TEST_F(CtCheckTest, WhatTheTaskRunsOtherwiseIsNamedWithItsNumbers) {
  // Its mailbox 5:1 is the default destination, and that is how the check pairs this peer with the
  // station.
  const PeerGeometry byte_peer{{5, 1}, 1, false, false, 0, 0, "peers[0] of app.toml"};
  const struct {
    const char* what;
    std::function<void(Config*, CtCheckInput*)> change;
    std::vector<std::string> findings;
  } cases[] = {
      {"1100 REAL32 on a byte-sized peer are placed over 4400 bytes",
       [&](Config* c, CtCheckInput* in) {
         // 1100 values of 4 bytes make 4400. The limit of 4112 bytes holds 4112 / 4 = 1028 of
         // them, so TOTALS[1028] is the first one past byte 4111.
         c->items = {ItemSpec{{2, 0}, "TOTALS[0]", "1100", 0, 0, 1100, REAL32}};
         in->peers = {byte_peer};
       },
       {"table 2 (item table), items: placed for element size 1 (peers[0] of app.toml) the block "
        "spans 4400 elements = 4400 bytes, more than one 4112-byte data block: the task refuses "
        "its reads and writes (IMX_BLOCK_SIZE, completion 56); from 'TOTALS[1028]' (record 0) "
        "on, the items lie past byte 4111; split the station"}},
      {"the peer's element size wins over --element-size",
       [&](Config* c, CtCheckInput* in) {
         // 1100 words take 2200 bytes at the peer's element size 2 and fit. At size 8 they would
         // take 8800 and give a finding, so the empty list shows which size was used.
         c->items = {ItemSpec{{2, 0}, "TOTALS[0]", "1100", 0, 0, 1100, WORD}};
         in->element_size = 8;  // 8800 bytes
         in->peers = {byte_peer};
         in->peers[0].element_size = 2;  // 2200
       },
       {}},
      {"a station on the task's own mailbox",
       [](Config* c, CtCheckInput*) {
         // Mailbox, name and item table all move to OWN, so the name still resolves to the stored
         // reference and the shared mailbox is the only finding.
         c->station.mailbox = {5, 0};
         c->station.name = "OWN";
         c->item_station = {5, 0};
       },
       {"table 1 (station table), record 0, mailbox: 5:0 is the task's own mailbox (own_mailbox): "
        "the task would take the station's replies as its own and every change cycle fails with "
        "62; give the station a mailbox of its own"}},
      {"requests into the task's own mailbox", [](Config* c, CtCheckInput*) { c->dest = {5, 0}; },
       {"table 1 (station table), header, dest_mailbox: warning: 5:0 is the task's own mailbox "
        "(own_mailbox): the requests of these stations come back to the task, no peer sees "
        "them"}},
      {"40000 analog items",
       [](Config* c, CtCheckInput*) {
         // WIDE has exactly 40000 elements, so the run itself is in order. With no peer and no
         // element size set, the value slots are the limit that is met: 40000 * 2 = 80000 bytes.
         c->items = {ItemSpec{{1, 10}, "WIDE[0]", "40000", 0, 0, 40000, WORD}};
       },
       {"table 2 (item table), items: 40000 items need 80000 bytes of value slots; every slot "
        "must start below byte 65535 (the task stops with CTVALUES): split the station"}},
      {"dims compared bound by bound",
       [](Config* c, CtCheckInput*) {
         // 2 * 6 and 3 * 4 are both 12, so comparing element counts alone would miss this
         // difference.
         c->items = {ItemSpec{{4, 0}, "GRID[0][0]", "2,6", 0, 0, 1, LONG}};
       },
       {"table 2 (item table), record 0, dims: \"2,6\" differs from \"[3][4]\" in object.ct"}},
      {"a catalogue without all ten layouts",
       [](Config*, CtCheckInput* in) {
         // The layout missing since SetUp is reported only with this flag on; the other cases
         // leave it off and stay free of the catalogue finding.
         in->layouts_from_catalogue = true;
         in->catalogue_note = "looked for msg/en/tagrelay.txt in MVPATH=/x";
       },
       {"catalogue: no layout for TIM9 (looked for msg/en/tagrelay.txt in MVPATH=/x): the task "
        "needs all ten and stops at start-up with TIMER_CONV; ctbuild --init writes a catalogue "
        "that has them"}},
      {"items outside the peer's block",
       [&](Config*, CtCheckInput* in) {
         in->peers = {byte_peer};
         in->peers[0].element_size = 2;
         in->peers[0].block_known = true;
         in->peers[0].count = 16;  // 0..15; LEVEL[3..9] at 20..26
       },
       {"table 2 (item table), items: the block asks for addresses 20..26 (from the peer's start) "
        "but the peer (peers[0] of app.toml) holds 0..15: a read stores nothing for the items "
        "outside"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    // input belongs to the fixture and outlives a single case, so the settings that cases change
    // are put back before the next change is applied.
    input.peers.clear();
    input.element_size = -1;
    input.layouts_from_catalogue = false;
    c.change(&config, &input);
    EXPECT_EQ(check(config), c.findings);
  }
}

// The check places exactly what loading and the geometry step place: the map of a 2-D array
// run of REAL32 on a word peer and a BIT run past one word.
TEST_F(CtCheckTest, TheMapShowsTheTasksPlacement) {
  Config c;
  // GRID[1][1] is element 5, and the run covers [1][1], [1][2] and [1][3]. A REAL32 fills two
  // addresses on a peer with 2-byte elements, hence 10, 12 and 14.
  c.items = {ItemSpec{{4, 5}, "GRID[1][1]", "3,4", 10, 0, 3, REAL32},
             ItemSpec{{0, 0}, "TRIG", "", 30, 15, 1, BIT}};
  input.peers = {PeerGeometry{{5, 1}, 2, false, false, 0, 0, "peers[0]"}};
  // This call also writes the files that the report below reads, so it has to come first.
  ASSERT_EQ(check(c), std::vector<std::string>{});
  const CtCheckReport report = ct_check_report(input);
  ASSERT_EQ(report.maps.size(), 1u);
  const StationMap& map = report.maps[0];
  EXPECT_EQ(map.station, "ST1");
  EXPECT_EQ(map.element_size, 2);
  // The sizes are asserted, not just expected, because the lines below index into these lists.
  ASSERT_EQ(map.elements.size(), 4u);
  EXPECT_EQ(map.elements[0].tag, "GRID[1][1]");
  EXPECT_EQ(map.elements[2].tag, "GRID[1][3]");
  const uint16_t addresses[] = {10, 12, 14, 30};
  // A first byte is the distance from the lowest address times the element size: (12 - 10) * 2 = 4
  // and (30 - 10) * 2 = 40.
  const long first_bytes[] = {0, 4, 8, 40};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(map.elements[i].address, addresses[i]) << i;
    EXPECT_EQ(map.elements[i].first_byte, first_bytes[i]) << i;
  }
  EXPECT_EQ(map.elements[3].bit, 15);
  // The second REAL32 starts at byte 4 and is 4 bytes wide, so it ends at byte 7.
  EXPECT_EQ(map.elements[1].last_byte, 7);
  EXPECT_EQ(map.addr_span, 21);  // 10..30
  // The gap between the items counts too: 21 elements of 2 bytes.
  EXPECT_EQ(map.block_bytes, 42);
}

TEST_F(CtCheckTest, FileFaultsAreFindings) {
  Config c;
  // Besides proving the starting point valid, this writes the object.ct that the next two steps
  // rely on while they replace only tagrelay.ct.
  ASSERT_TRUE(check(c).empty());
  ASSERT_EQ(ct_write_file(input.config_path, ct_build({tagrelay_task_table({5, 0}, 1)})), 0);
  EXPECT_EQ(ct_check(input), std::vector<std::string>{
                                 "tagrelay.ct: 1 tables: the task needs a task table, a station "
                                 "table and an item table (NOTRIGGERS)"});
  ASSERT_EQ(ct_write_file(input.config_path, bytes_of({'C', 'X', 0, 0, 0, 0})), 0);
  // The path is named: a file looked for in the wrong folder shows where.
  EXPECT_EQ(ct_check(input), std::vector<std::string>{"tagrelay.ct: " + input.config_path +
                                                      " cannot be read as a configuration "
                                                      "table file"});
  // tagrelay.ct is still the broken one from the step before, yet only object.ct is reported: the
  // check ends when that file cannot be read.
  input.object_path = dir + "/missing.ct";
  EXPECT_EQ(ct_check(input), std::vector<std::string>{"object.ct: " + dir +
                                                      "/missing.ct cannot be read as a "
                                                      "configuration table file"});
}

// A block fits one 4112-byte data block or not, by the peers' element size.
TEST_F(CtCheckTest, BlockFitsOneDataBlockByElementSize) {
  Config c;
  // The default run stays in place and fixes the lowest address at 20, so the address of this
  // second item alone decides the span. LEVEL[0] lies outside that run's tags 3 to 9.
  ItemSpec far = c.items[0];
  far.tag = {1, 0};
  far.tag_name = "LEVEL[0]";
  far.count = 1;
  far.conversion = REAL64;  // 8 bytes
  // The measure is the task's: the span after placement times the element size (bits: the
  // span's bytes), which the exchange refuses above 4112.
  const struct {
    // 0 stands for a peer addressed by bits and -1 for an unknown size. In the bit rows 8 * 4112 =
    // 32896 addresses make up 4112 bytes, and one address more is refused.
    int element_size;
    uint16_t far_address;  // LEVEL[3..9] at 20..26; the REAL64 at this address
    bool fits;
  } cases[] = {
      {2, 20 + 2052, true},   // span 2052 + 4 elements of the REAL64: 2056 * 2 = 4112
      {2, 20 + 2053, false},  // 4114
      {1, 20 + 4104, true},   // 4104 + 8
      {1, 20 + 4105, false},     {0, 20 + 8 * 4112 - 1, true},  // bits: 8 * 4112 bit addresses
      {0, 20 + 8 * 4112, false}, {-1, 60000, true},  // not checked without an element size
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.element_size);
    SCOPED_TRACE(k.far_address);
    Config config = c;
    far.address = k.far_address;
    config.items.push_back(far);
    input.element_size = k.element_size;
    const std::vector<std::string> findings = check(config);
    EXPECT_EQ(findings.empty(), k.fits) << (findings.empty() ? "" : findings[0]);
    // The prefix is enough here, since the exact text is pinned down by the cases above. rfind
    // with position 0 matches only at the start of the string.
    if (!findings.empty()) {
      EXPECT_EQ(findings[0].rfind("table 2 (item table), items: placed for element size ", 0), 0u)
          << findings[0];
    }
  }
}

}  // namespace
}  // namespace sb
