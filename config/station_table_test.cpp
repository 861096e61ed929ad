#include "config/station_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory/memory.h"

namespace sb {
namespace {

constexpr TagRef OWN_MAILBOX{MAILBOX_TABLE, 0};
constexpr uint8_t OWN_NODE = 7;

class StationTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    mem_reset_counters();
    // Set after the reset and before any add, because the first add copies own_mailbox into entry
    // 0.
    g_records.link.own_mailbox = OWN_MAILBOX;
    g_records.link.own_node = OWN_NODE;
  }
  void TearDown() override {
    mem_reset_counters();
    reset_records();
  }

  static Station image(const char* name) {
    Station s{};
    // At most size - 1 characters are copied into the zeroed array, so the last byte stays zero
    // and a long name is cut but terminated.
    std::strncpy(s.name, name, sizeof s.name - 1);
    return s;
  }
  static TagRef mailbox(uint16_t index) { return TagRef{MAILBOX_TABLE, index}; }
};

TEST_F(StationTableTest, FirstStationCreatesEntryZeroAndGetsIndexOne) {
  // Entry 0 does not exist in an empty table; the first add creates it together with the new
  // station's row.
  EXPECT_EQ(station_row(0), nullptr);

  Station* s = station_table_add(image("PLC1"), mailbox(3));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index, 1);
  EXPECT_STREQ(s->name, "PLC1");
  // One add gives two rows: entry 0 for the task itself and row 1 for PLC1.
  ASSERT_EQ(g_records.stations.count, 2u);

  const StationRow& self = *station_row(0);
  const Station zero{};
  EXPECT_EQ(std::memcmp(self.station, &zero, sizeof zero), 0);
  EXPECT_EQ(self.mailbox, OWN_MAILBOX);
  EXPECT_EQ(self.peer_mailbox, OWN_MAILBOX);
  EXPECT_EQ(self.peer_node, 0);

  const StationRow& row = *station_row(1);
  EXPECT_EQ(row.station, s);
  EXPECT_EQ(row.mailbox, mailbox(3));
  // Both words start as PEER_UNKNOWN, while peer_node starts as the link's own node. In entry 0 it
  // is the reverse: the mailbox is known and the node is 0.
  EXPECT_EQ(row.peer_mailbox, (TagRef{PEER_UNKNOWN, PEER_UNKNOWN}));
  EXPECT_EQ(row.peer_node, OWN_NODE);
}

TEST_F(StationTableTest, LookupsTakeTheFirstMatchInBothWords) {
  Station* a = station_table_add(image("A"), mailbox(3));
  Station* b = station_table_add(image("B"), mailbox(4));
  Station* c = station_table_add(image("C"), mailbox(3));  // same mailbox as A: A wins
  ASSERT_TRUE(a && b && c);

  // Rows 1 and 3 both hold mailbox 3. The search takes the lower row, so C is not found by mailbox
  // but is still reached by its index below.
  EXPECT_EQ(find_station_by_mailbox(mailbox(3)), a);
  EXPECT_EQ(find_station_by_mailbox(mailbox(4)), b);
  EXPECT_EQ(find_station_by_mailbox(OWN_MAILBOX), station_by_index(0));
  EXPECT_EQ(find_station_by_mailbox(mailbox(5)), nullptr);
  EXPECT_EQ(find_station_by_mailbox(TagRef{4, 3}), nullptr);  // same index, other table

  EXPECT_EQ(station_by_index(3), c);
  // Three adds fill rows 1 to 3 behind entry 0, so 4 is the first index past the end.
  EXPECT_EQ(station_by_index(4), nullptr);
  EXPECT_EQ(station_by_index(-1), nullptr);
}

TEST_F(StationTableTest, PeerIsKnownOnceEitherWordIsLearnt) {
  Station* s = station_table_add(image("A"), mailbox(3));
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(peer_known(s));
  // The peer counts as unknown only while both words are PEER_UNKNOWN, so one learnt word is
  // enough, whichever it is.
  station_row(1)->peer_mailbox = TagRef{PEER_UNKNOWN, 9};
  EXPECT_TRUE(peer_known(s));
  station_row(1)->peer_mailbox = TagRef{MAILBOX_TABLE, PEER_UNKNOWN};
  EXPECT_TRUE(peer_known(s));
  EXPECT_TRUE(peer_known(station_by_index(0)));  // the task knows itself
  EXPECT_FALSE(peer_known(nullptr));
  Station stray{};
  // No row has index 99, so there is no peer mailbox to judge and the answer is false.
  stray.index = 99;
  EXPECT_FALSE(peer_known(&stray));
}

TEST_F(StationTableTest, UserWordsNameStationsAndItemsByPosition) {
  Station* a = station_table_add(image("A"), mailbox(3));
  ASSERT_NE(a, nullptr);
  StationBlock* block = obtain_station_block();
  ASSERT_NE(block, nullptr);
  a->block = block;
  // Three items give positions 0 to 2; position 3 is used below as the first one outside the
  // block.
  ASSERT_EQ(station_block_grow_items(block, 3), RECORDS_OK);

  EXPECT_EQ(station_of_user_word(station_user_word(a)), a);
  // The station's index is in the upper 16 bits and the item's position in the lower 16: station
  // 1, item 2 gives 0x00010002.
  EXPECT_EQ(item_user_word(a, 2), 0x10002u);
  EXPECT_EQ(item_of_user_word(item_user_word(a, 2)), &block->items[2]);

  // Words that name nothing: another row, an item past the block, entry 0 (no block).
  EXPECT_EQ(station_of_user_word(2), nullptr);
  EXPECT_EQ(station_of_user_word(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(item_of_user_word(item_user_word(a, 3)), nullptr);
  EXPECT_EQ(item_of_user_word(0x00000000u), nullptr);
  // The upper half names row 2, which does not exist; the zero word above names entry 0, which
  // exists but has no block.
  EXPECT_EQ(item_of_user_word(0x00020000u), nullptr);
}

TEST_F(StationTableTest, StationsKeepTheirAddressesWhileTheTableGrows) {
  std::vector<Station*> added;
  for (uint16_t i = 0; i < 100; ++i) {
    // Mailbox indexes run from 10 to 109 without repeats, so each later search by mailbox has
    // exactly one match.
    Station* s = station_table_add(image("S"), mailbox(static_cast<uint16_t>(10 + i)));
    ASSERT_NE(s, nullptr);
    s->start = i;  // runtime state written through the pointer must survive growth
    added.push_back(s);
  }
  // Checked only after the last add, so that the earliest pointers have been through every growth
  // of the rows. Index i + 1 allows for entry 0.
  for (uint16_t i = 0; i < 100; ++i) {
    EXPECT_EQ(station_by_index(i + 1), added[i]);
    EXPECT_EQ(added[i]->index, i + 1);
    EXPECT_EQ(added[i]->start, i);
    EXPECT_EQ(find_station_by_mailbox(mailbox(static_cast<uint16_t>(10 + i))), added[i]);
  }
}

// Lookups between additions, over thousands of rows with repeated mailboxes, and after the
// records are released and built again: always the first row of the mailbox, as a walk from
// entry 0 finds it.
TEST_F(StationTableTest, LookupsFollowAdditionsAndReleases) {
  auto walk = [](TagRef m) -> Station* {
    for (uint32_t i = 0; i < g_records.stations.count; ++i) {
      if (g_records.stations.rows[i].mailbox == m) return g_records.stations.rows[i].station;
    }
    return nullptr;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (uint16_t i = 0; i < 3000; ++i) {
      // Mailboxes repeat (every 1000th), and some share the own mailbox's index in other tables.
      const TagRef m{static_cast<uint16_t>(MAILBOX_TABLE + i % 3), static_cast<uint16_t>(i % 1000)};
      ASSERT_NE(station_table_add(image("S"), m), nullptr);
      if (i % 97 == 0) {
        for (uint16_t k = 0; k <= 1000; k += 50) {
          const TagRef probe{static_cast<uint16_t>(MAILBOX_TABLE + k % 3), k};
          ASSERT_EQ(find_station_by_mailbox(probe), walk(probe)) << i << " " << k;
        }
      }
    }
    for (uint16_t k = 0; k < 1001; ++k) {
      for (uint16_t t = 0; t < 4; ++t) {
        const TagRef probe{static_cast<uint16_t>(MAILBOX_TABLE + t), k};
        ASSERT_EQ(find_station_by_mailbox(probe), walk(probe)) << t << " " << k;
      }
    }
    EXPECT_EQ(find_station_by_mailbox(OWN_MAILBOX), station_by_index(0));
    reset_records();
    g_records.link.own_mailbox = OWN_MAILBOX;
    EXPECT_EQ(find_station_by_mailbox(OWN_MAILBOX), nullptr);  // no table at all
  }
}

TEST_F(StationTableTest, NoMemoryAtEachRequestAddsNothing) {
  // Requests of the first add: entry 0's rows, entry 0's station, the new station.
  for (unsigned long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    reset_records();
    // The reset is followed by setting the mailbox again, since entry 0 is built anew in each
    // round.
    g_records.link.own_mailbox = OWN_MAILBOX;
    mem_fail_at(n);
    EXPECT_EQ(station_table_add(image("A"), mailbox(3)), nullptr);
    // Zero switches the failure off, so the second add below can get its memory.
    mem_fail_at(0);
    EXPECT_EQ(find_station_by_mailbox(mailbox(3)), nullptr);
    // The table is still usable and the station still gets index 1.
    Station* s = station_table_add(image("A"), mailbox(3));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, 1);
    // The count is 2 even for n = 3, where entry 0's requests had succeeded before the failure:
    // the repeated add must not create a second entry 0.
    EXPECT_EQ(g_records.stations.count, 2u);
  }
  // Growing the rows (the third station needs room beyond the first two rows).
  ASSERT_NE(station_table_add(image("B"), mailbox(4)), nullptr);
  mem_fail_at(1);
  EXPECT_EQ(station_table_add(image("C"), mailbox(5)), nullptr);
  // Entry 0, A from the last round and B remain; the failed growth must neither count C nor
  // disturb the existing rows.
  EXPECT_EQ(g_records.stations.count, 3u);
  EXPECT_EQ(find_station_by_mailbox(mailbox(4))->index, 2);
}

TEST_F(StationTableTest, NewBlockHasNoItems) {
  StationBlock* block = obtain_station_block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->item_count, 0u);
  EXPECT_EQ(block->item_tags, nullptr);
  EXPECT_EQ(block->values, nullptr);
  EXPECT_EQ(block->value_offsets, nullptr);
  EXPECT_EQ(block->items, nullptr);
  // With no items there is no lowest address, so ADDR_MIN_NONE marks the empty range and its span
  // is 0.
  EXPECT_EQ(block->addr_min, ADDR_MIN_NONE);
  EXPECT_EQ(block->addr_span, 0);
  Station s = image("A");
  s.block = block;
  ASSERT_NE(station_table_add(s, mailbox(3)), nullptr);  // owned by the table from here on

  mem_fail_at(1);
  EXPECT_EQ(obtain_station_block(), nullptr);
}

TEST_F(StationTableTest, ItemArraysGrowKeepingTheirContents) {
  Station s = image("A");
  s.block = obtain_station_block();
  Station* station = station_table_add(s, mailbox(3));
  ASSERT_NE(station, nullptr);
  StationBlock* block = station->block;

  ASSERT_EQ(station_block_grow_items(block, 2), RECORDS_OK);
  ASSERT_EQ(block->item_count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    block->item_tags[i] = TagRef{TAG_ANALOG, static_cast<uint16_t>(i)};
    block->value_offsets[i] = static_cast<uint16_t>(2 * i);
    block->items[i].station = station;
    block->items[i].address = static_cast<uint16_t>(10 + i);
  }
  // Each item owns VALUE_AREA_STRIDE bytes of values; filling two strides makes kept bytes
  // distinguishable from the zeroed ones added by growth.
  std::memset(block->values, 0x42, 2 * VALUE_AREA_STRIDE);
  ASSERT_EQ(block_item_obtain_text(&block->items[1], 12), RECORDS_OK);
  char* text = block->items[1].text;

  // The argument is the new total, not an increment: going from 2 to 5 adds three items.
  ASSERT_EQ(station_block_grow_items(block, 5), RECORDS_OK);
  ASSERT_EQ(block->item_count, 5u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(block->item_tags[i], (TagRef{TAG_ANALOG, static_cast<uint16_t>(i)}));
    EXPECT_EQ(block->value_offsets[i], 2 * i);
    EXPECT_EQ(block->items[i].station, station);
    EXPECT_EQ(block->items[i].address, 10 + i);
  }
  EXPECT_EQ(block->items[1].text, text);  // texts do not move
  for (std::size_t b = 0; b < 5 * VALUE_AREA_STRIDE; ++b) {
    ASSERT_EQ(block->values[b], b < 2 * VALUE_AREA_STRIDE ? 0x42 : 0) << "byte " << b;
  }
  const BlockItem zero{};
  for (uint32_t i = 2; i < 5; ++i) {
    EXPECT_EQ(block->item_tags[i], (TagRef{0, 0}));
    EXPECT_EQ(block->value_offsets[i], 0);
    EXPECT_EQ(std::memcmp(&block->items[i], &zero, sizeof zero), 0);
  }

  // A total equal to or below the present count changes nothing and gives RECORDS_EXISTS; blocks
  // do not shrink.
  EXPECT_EQ(station_block_grow_items(block, 5), RECORDS_EXISTS);
  EXPECT_EQ(station_block_grow_items(block, 4), RECORDS_EXISTS);
}

TEST_F(StationTableTest, NoMemoryWhileGrowingLeavesTheBlockAsItWas) {
  Station s = image("A");
  s.block = obtain_station_block();
  StationBlock* block = station_table_add(s, mailbox(3))->block;
  ASSERT_EQ(station_block_grow_items(block, 1), RECORDS_OK);
  block->items[0].address = 77;
  // A shallow copy: it holds the array pointers and the count, not the arrays' contents.
  const StationBlock before = *block;

  for (unsigned long n = 1; n <= 4; ++n) {  // one request per array
    SCOPED_TRACE(n);
    mem_fail_at(n);
    EXPECT_EQ(station_block_grow_items(block, 3), RECORDS_NOMEMORY);
    mem_fail_at(0);
    // Comparing the bytes also compares the pointers. With n = 4 three new arrays were obtained
    // before the failure, yet the block must still point to its old ones.
    EXPECT_EQ(std::memcmp(block, &before, sizeof before), 0);
    EXPECT_EQ(block->items[0].address, 77);
  }
}

TEST_F(StationTableTest, MessageItemTextHasRoomForItsTerminator) {
  BlockItem item{};
  mem_fail_at(1);
  EXPECT_EQ(block_item_obtain_text(&item, 12), RECORDS_NOMEMORY);
  EXPECT_EQ(item.text, nullptr);
  EXPECT_EQ(item.text_capacity, 0);

  ASSERT_EQ(block_item_obtain_text(&item, 12), RECORDS_OK);
  // The capacity counts characters without the terminator, so 12 means 13 bytes obtained.
  EXPECT_EQ(item.text_capacity, 12);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(item.text[i], 0);  // 13 bytes, all zero
  // A larger request does not enlarge an existing text; the first capacity stays.
  EXPECT_EQ(block_item_obtain_text(&item, 80), RECORDS_EXISTS);
  EXPECT_EQ(item.text_capacity, 12);
  // This item lives on the stack and belongs to no block, so the test releases its text itself.
  mem_release(item.text);
}

TEST_F(StationTableTest, SharedMessageBuffer) {
  mem_fail_at(1);
  EXPECT_EQ(obtain_message_buffer(), RECORDS_NOMEMORY);
  EXPECT_EQ(g_records.message_buffer, nullptr);
  ASSERT_EQ(obtain_message_buffer(), RECORDS_OK);
  unsigned char* buffer = g_records.message_buffer;
  for (std::size_t i = 0; i < MESSAGE_BUFFER_SIZE; ++i) ASSERT_EQ(buffer[i], 0);
  // Later calls keep the first buffer, so pointers already taken to it stay valid.
  EXPECT_EQ(obtain_message_buffer(), RECORDS_EXISTS);
  EXPECT_EQ(g_records.message_buffer, buffer);
}

}  // namespace
}  // namespace sb
