#include "exchange/store.h"

#include <gtest/gtest.h>

#include <random>

#include "exchange/station_fixture.h"

namespace sb {
namespace {

using testing::header_flags_for;
using testing::ItemSpec;
using testing::StationTest;

class StoreTest : public StationTest {
 protected:
  // Every item tag of the station set to `value`, changes consumed.
  void preset(Station* station, double value) {
    for (uint32_t i = 0; i < station->block->item_count; ++i) {
      if (station->block->items[i].kind != TAG_MESSAGE) set_item(station, i, value);
    }
    consume_changes(station);
  }
  // A value other than the preset 3 (a digital tag holds that as 1).
  static double pending_value(Station* station, uint32_t i) {
    return station->block->items[i].kind == TAG_DIGITAL ? 0 : 1;
  }
  // Every item tag's value as text: numbers and message texts alike.
  std::vector<std::string> values(Station* station) {
    std::vector<std::string> all;
    for (uint32_t i = 0; i < station->block->item_count; ++i) {
      const TagRef tag = station->block->item_tags[i];
      if (station->block->items[i].kind == TAG_MESSAGE) {
        all.push_back(text(tag));
      } else {
        all.push_back(std::to_string(number(tag)));
      }
    }
    return all;
  }
  std::vector<double> numbers(Station* station) {
    std::vector<double> all;
    for (uint32_t i = 0; i < station->block->item_count; ++i)
      all.push_back(item_number(station, i));
    return all;
  }
};

TEST(DescriptorWidth, BoundariesOfEachWidth) {
  struct Case {
    uint16_t descriptor;
    int width;
  } cases[] = {{0x0000, 1},  {0x0105, 1},  {0x05FF, 1}, {0x0600, 2}, {0x0780, 2},
               {0x07FF, 2},  {0x0800, 4},  {0x0AFF, 4}, {0x0B00, 8}, {0x0B01, -1},
               {0x0C00, -1}, {0x0C80, -1}, {0xFFFF, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(descriptor_width(c.descriptor), c.width) << std::hex << c.descriptor;
  }
}

TEST_F(StoreTest, AbsoluteAddressesCountFromTheHeaderStartAndEndAtItsCount) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 104}, {TAG_ANALOG, WORD, 110}});
  learn(s, 2, 100, 10);
  preset(s, 7);
  std::vector<unsigned char> payload(20, 0);
  payload[8] = 0x34;  // element 104 = 0x1234 = 4660, little-endian
  payload[9] = 0x12;
  receive(s, header_flags_for(2), 10, 100, payload);
  store_block(s);
  EXPECT_EQ(item_number(s, 0), 4660);
  EXPECT_EQ(item_number(s, 1), 7);  // address 110 lies past start + count
}

// A peer's reply is outside input: only items whose whole element lies inside the bytes that
// arrived are stored, whatever the header claims. Four WORD items at 100..103, preset 7.
TEST_F(StoreTest, HostileRepliesStoreOnlyWhatArrived) {
  struct Case {
    const char* what;
    uint16_t flags, count, start;
    std::vector<unsigned char> payload;
    long length;  // -1: header + payload
    std::vector<double> expected;
  } cases[] = {
      {"count beyond the bytes received",
       header_flags_for(2),
       4,
       100,
       {1, 0, 2, 0},
       -1,
       {1, 2, 7, 7}},
      {"count 65535 on one element", header_flags_for(2), 0xFFFF, 100, {5, 0}, -1, {5, 7, 7, 7}},
      {"an element cut by the end", header_flags_for(2), 4, 100, {1, 0, 2, 0, 3}, -1, {1, 2, 7, 7}},
      {"start before the items",
       header_flags_for(2),
       4,
       98,
       {9, 9, 9, 9, 1, 0, 2, 0},
       -1,
       {1, 2, 7, 7}},
      {"start after the items",
       header_flags_for(2),
       4,
       102,
       {1, 0, 2, 0, 3, 0, 4, 0},
       -1,
       {7, 7, 1, 2}},
      {"start and count at the top of the address space",
       header_flags_for(2),
       0xFFFF,
       0xFFFF,
       {1, 0, 2, 0, 3, 0, 4, 0},
       -1,
       {7, 7, 7, 7}},
      {"length shorter than the header", header_flags_for(2), 4, 100, {}, 5, {7, 7, 7, 7}},
      {"header only", header_flags_for(2), 4, 100, {}, -1, {7, 7, 7, 7}},
      // Size class 3: words at 3-byte steps, each read whole inside its element.
      {"element size 3",
       header_flags_for(3),
       4,
       100,
       {1, 0, 0x42, 2, 0, 0x42, 3, 0, 0x42, 4, 0},
       -1,
       {1, 2, 3, 4}},
      {"bit-addressed block with word items",
       header_flags_for(0),
       32,
       100,
       {1, 0, 0, 0},
       -1,
       {1, 1, 1, 1}},  // every item at (address - 100) / 8 = byte 0: the word 0x0001
  };
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 100, 0, 4}});
  learn(s, 2, 100, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    preset(s, 7);
    receive(s, c.flags, c.count, c.start, c.payload, c.length);
    store_block(s);
    // The buffer past the reply holds the fill 0x42: an item read from there would be 16962.
    EXPECT_EQ(numbers(s), c.expected);
  }
}

TEST_F(StoreTest, BitOnAnElementSizeWithoutBitsIsReportedAndNotStored) {
  Station* s = station_with_items("PLC1", {{TAG_DIGITAL, BIT, 0, 3}, {TAG_ANALOG, WORD, 1}});
  learn(s, 3, 0, 2);
  set_item(s, 0, 1);
  set_item(s, 1, 9);
  consume_changes(s);
  receive(s, header_flags_for(3), 2, 0, {0, 0, 0, 0x34, 0x12, 0});
  store_block(s);
  EXPECT_EQ(message(), "IMX_BOUND");
  EXPECT_EQ(item_number(s, 0), 1);  // kept, not a stale slot
  EXPECT_EQ(item_number(s, 1), 0x1234);
}

TEST_F(StoreTest, PendingItemChangeKeepsItsValueAndIsStillSent) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 3}}, 1,
                                  BLOCK_READ_ENABLED | BLOCK_WRITE_MODE1);
  learn(s, 2, 0, 3);
  preset(s, 7);
  set_item(s, 1, 55);  // an operator's change, not yet sent as a single-item write
  receive(s, header_flags_for(2), 3, 0, {1, 0, 2, 0, 3, 0});
  store_block(s);
  EXPECT_EQ(numbers(s), (std::vector<double>{1, 55, 3}));
  const StationBlock& b = *s->block;
  EXPECT_TRUE(change_pending(b.item_tags[1]));
  EXPECT_FALSE(change_pending(b.item_tags[0]));  // the values just stored are not sent back
  EXPECT_FALSE(change_pending(b.item_tags[2]));
}

TEST_F(StoreTest, WithoutWriteModeChangesAreNotLookedAt) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 2}});
  learn(s, 2, 0, 2);
  preset(s, 7);
  set_item(s, 1, 55);
  receive(s, header_flags_for(2), 2, 0, {1, 0, 2, 0});
  mvk_fail_next("MV_CHREAD", 1, 30);  // would end the store if the flags were read
  store_block(s);
  EXPECT_EQ(numbers(s), (std::vector<double>{1, 2}));
}

// In a bit-addressed block each item reads the bit at its own address in the block received:
// byte (address - base) / 8 and bit (address - base) modulo 8 from the same base, also when
// the start is no multiple of 8 or the reply starts elsewhere than the learnt start.
TEST_F(StoreTest, BitAddressedItemsReadTheBitAtTheirOwnAddress) {
  struct Case {
    const char* what;
    uint16_t addressing;
    uint16_t learnt_start;
    uint16_t header_start;
    std::vector<uint16_t> addresses;
    std::vector<unsigned char> payload;  // LSB first
  } cases[] = {
      // Addresses 13, 22, 28 are bits 0, 9, 15 of the block: 0x01, then 0x82 (bits 1 and 7).
      {"absolute, start 13", 1, 13, 13, {13, 22, 28}, {0x01, 0x82}},
      // The reply starts at 16: address 22 is bit 6 of byte 0, 28 bit 4 of byte 1.
      {"absolute, reply from 16", 1, 13, 16, {22, 28, 17}, {0x42, 0x10}},
      // Relative addresses count from the block's first bit: 0, 9, 15.
      {"relative, start 13", 0, 13, 13, {0, 9, 15}, {0x01, 0x82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::vector<ItemSpec> item_rows;
    for (uint16_t a : c.addresses) item_rows.push_back({TAG_DIGITAL, BIT, a});
    item_rows.push_back({TAG_DIGITAL, BIT, static_cast<uint16_t>(c.addresses[0] + 1)});  // a 0 bit
    Station* s = station_with_items("PLC1", item_rows, c.addressing);
    learn(s, 0, c.learnt_start, 16);
    preset(s, 0);
    set_item(s, 3, 1);
    consume_changes(s);
    receive(s, header_flags_for(0), 16, c.header_start, c.payload);
    store_block(s);
    EXPECT_EQ(numbers(s), (std::vector<double>{1, 1, 1, 0}));
  }
}

// The value area serves as the packed list of the tags written; the message slots that the
// packing overwrote are put back, so that the next read of all item tags has its text areas.
TEST_F(StoreTest, MessageSlotsNameTheirTextsAfterAPartialStore) {
  Station* s = station_with_items(
      "PLC1", {{TAG_MESSAGE, TEXT, 0, 4, 1, 10}, {TAG_ANALOG, WORD, 1}, {TAG_ANALOG, WORD, 10}});
  learn(s, 2, 0, 11);
  receive(s, header_flags_for(2), 1, 10, {0x2A, 0});  // element 10 only: 42
  store_block(s);  // its slot moved over the message slot at the head of the area
  EXPECT_EQ(item_number(s, 2), 42);
  StationBlock& b = *s->block;
  ASSERT_EQ(mvk_write_text(b.item_tags[0], "abc"), 0);
  ASSERT_EQ(MV_READ(g_task.task_id, b.item_tags, 3, b.values), 0);
  const MessageValue m = message_slot_get(b.values + b.value_offsets[0]);
  EXPECT_EQ(m.text, b.items[0].text);
  EXPECT_EQ(std::string(m.text, m.length), "abc");
}

TEST_F(StoreTest, TextItemsAreStoredWhenWhollyReceived) {
  Station* s = station_with_items(
      "PLC1", {{TAG_MESSAGE, TEXT, 0, 5, 1, 10}, {TAG_MESSAGE, TEXT, 3, 5, 1, 10}});
  learn(s, 2, 0, 6);
  // Words without swap carry the first character in the high byte: "HELLO" in words 0..2;
  // the second text would need words 3..5, and only word 3 arrived.
  receive(s, header_flags_for(2), 6, 0, {'E', 'H', 'L', 'L', 0x55, 'O', 'B', 'A'});
  ASSERT_EQ(mvk_write_text(s->block->item_tags[1], "old"), 0);
  store_block(s);
  EXPECT_EQ(text(s->block->item_tags[0]), "HELLO");
  EXPECT_EQ(text(s->block->item_tags[1]), "old");
}

TEST_F(StoreTest, FailuresAreReportedWithTheirKeys) {
  struct Case {
    const char* what;
    const char* operation;  // kernel operation failed, or null for the memory request
    unsigned long memory_request;
    const char* key;
    bool stored;
  } cases[] = {
      {"no memory for the tag list", nullptr, 1, "NOMEMORY", false},
      {"no memory for the change flags", nullptr, 2, "NOMEMORY", false},
      {"change flags cannot be read", "MV_CHREAD", 0, "MV_GET_CHG", false},
      {"changes cannot be marked again", "MV_SET_CHG", 0, "MV_SET_CHG", true},
      {"the tags cannot be written", "MV_WRITE", 0, "MV_WRITE", false},
      {"changes cannot be cleared", "MV_CLEAR_CHG", 0, "MV_CLEAR_CHG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 2}}, 1,
                                    BLOCK_READ_ENABLED | BLOCK_WRITE_MODE2);
    learn(s, 2, 0, 2);
    preset(s, 7);
    set_item(s, 1, 8);  // pending, so that the changes are marked again
    receive(s, header_flags_for(2), 2, 0, {1, 0, 2, 0});
    if (c.operation != nullptr) {
      mvk_fail_next(c.operation, 1, 13);
    } else {
      mem_fail_at(c.memory_request);
    }
    store_block(s);
    mem_fail_at(0);
    EXPECT_EQ(message(), c.key);
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(item_number(s, 0), c.stored ? 1 : 7);
    EXPECT_EQ(item_number(s, 1), 8);
  }
}

// The plan's runs and the item-by-item conversion store the same tags, with pending changes,
// windows and short replies, and after the geometry step moved the addresses the plan was
// built for.
TEST_F(StoreTest, PlanAndItemByItemStoreTheSameTags) {
  std::mt19937 random(20261218);
  const uint16_t codes[] = {WORD, LONG, BIT, BYTE_LO, BCD4, REAL32, LONG_WS, SBYTE, TEXT, SECS1970};
  const int kinds[] = {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG, TAG_MESSAGE};
  int texts_stored = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    TearDown();
    SetUp();
    std::vector<ItemSpec> item_rows;
    uint16_t address = static_cast<uint16_t>(random() % 4);
    const int records = 2 + static_cast<int>(random() % 6);
    for (int r = 0; r < records; ++r) {
      const uint16_t code = codes[random() % std::size(codes)];
      // Message tags only for TEXT (and now and then for SECS1970, a date text).
      int kind = kinds[random() % (std::size(kinds) - 1)];
      if (code == TEXT || (code == SECS1970 && random() % 2 == 0)) kind = TAG_MESSAGE;
      const uint32_t elements = code == TEXT ? 1 : 1 + random() % 12;
      const auto parameter = static_cast<uint16_t>(code == TEXT ? 1 + random() % 6 : random() % 16);
      item_rows.push_back({kind, code, address, parameter, elements, 20});
      address = static_cast<uint16_t>(address + (code == BIT ? 1 : elements) + random() % 3 +
                                      (code == TEXT ? 3 : 0));
    }
    Station* s = station_with_items("PLC1", item_rows, 1 + random() % 2,
                                    BLOCK_READ_ENABLED | BLOCK_WRITE_MODE1);
    const unsigned sizes[] = {1, 2, 4};
    const unsigned size = sizes[random() % 3];
    const bool swap = random() % 2 != 0;
    // A plan for the loaded addresses in the peer's element format, as loading leaves it;
    // then the geometry step moves the items.
    learn(s, size, 0, address, swap);
    adjust_block_geometry(s);
    const StationBlock& b = *s->block;
    std::vector<unsigned char> payload(size * (b.addr_min + b.addr_span) + 8);
    for (auto& byte : payload) byte = static_cast<unsigned char>(random());
    payload.resize(payload.size() - random() % 16);  // a short reply now and then
    const uint16_t start = static_cast<uint16_t>(random() % 3);
    const uint16_t count = static_cast<uint16_t>(b.addr_span + random() % 4);
    std::vector<uint32_t> pending;
    for (uint32_t i = 0; i < b.item_count; ++i) {
      if (random() % 5 == 0) pending.push_back(i);
    }
    std::vector<std::vector<std::string>> results;
    for (bool by_plan : {true, false}) {
      for (uint32_t i = 0; i < b.item_count; ++i) {
        if (b.items[i].kind == TAG_MESSAGE) mvk_write_text(b.item_tags[i], "old");
      }
      preset(s, 3);
      for (uint32_t i : pending) {
        if (b.items[i].kind == TAG_MESSAGE) {
          mvk_write_text(b.item_tags[i], "pending");
        } else {
          set_item(s, i, pending_value(s, i));
        }
      }
      ConversionPlan* plan = s->block->plan;
      if (!by_plan) s->block->plan = nullptr;
      receive(s, header_flags_for(size, swap), count, start, payload);
      store_block(s);
      if (!by_plan) s->block->plan = plan;
      results.push_back(values(s));
      for (uint32_t i : pending) {
        const std::string kept =
            b.items[i].kind == TAG_MESSAGE ? "pending" : std::to_string(pending_value(s, i));
        EXPECT_EQ(results.back()[i], kept);
      }
    }
    EXPECT_EQ(results[0], results[1]);
    for (uint32_t i = 0; i < b.item_count; ++i) {
      if (b.items[i].kind == TAG_MESSAGE && results[0][i] != "old" && results[0][i] != "pending") {
        ++texts_stored;
      }
    }
  }
  EXPECT_GT(texts_stored, 0);  // the rounds do store message items, not only keep them
}

// The plan's staleness: WORD items at 10, 11, 12 with a plan for them in the byte format,
// moved to 10, 12, 14 by the geometry step for that byte-sized peer, read the words at their
// new addresses (the old runs would read 10, 11, 12 under the same header flags).
TEST_F(StoreTest, ItemsMovedByTheGeometryStepAreReadAtTheirNewAddresses) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 10, 0, 3}});
  learn(s, 1, 10, 3);  // a plan for 10, 11, 12 in the byte format
  adjust_block_geometry(s);
  ASSERT_EQ(s->block->items[2].address, 14);
  // Bytes of addresses 10..15: words 0x0201 at 10, 0x0403 at 12, 0x0605 at 14.
  receive(s, header_flags_for(1), 6, 10, {1, 2, 3, 4, 5, 6});
  store_block(s);
  EXPECT_EQ(numbers(s), (std::vector<double>{0x0201, 0x0403, 0x0605}));
}

// A reply in another element format than the plan's converts item by item, and the plan is
// built again for that format, so the next reply runs through its runs.
TEST_F(StoreTest, APlanForAnotherFormatIsRebuiltForTheReceivedOne) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 2}});
  learn(s, 2, 0, 2);  // plan for words, low byte first
  const uint16_t swapped = header_flags_for(2, true);
  receive(s, swapped, 2, 0, {0x12, 0x34, 0x56, 0x78});
  store_block(s);
  EXPECT_EQ(numbers(s), (std::vector<double>{0x1234, 0x5678}));
  ASSERT_NE(s->block->plan, nullptr);
  EXPECT_EQ(s->block->plan->header_flags, swapped);
  receive(s, swapped, 2, 0, {0x00, 0x01, 0x00, 0x02});
  store_block(s);
  EXPECT_EQ(numbers(s), (std::vector<double>{1, 2}));
}

// The store finds the covered items of a fast run from the run's ends; the item-by-item rule
// looks at each item. Both store the same tags for windows and received lengths that cut a run
// at its head, its tail or inside an element.
class StoreRunsTest : public StoreTest {
 protected:
  // The block stored through the plan, then the same block item by item from the same preset;
  // the tags' values of the first store (the second must give the same).
  std::vector<double> store_both_ways(Station* s, uint16_t flags, uint16_t start, uint16_t count,
                                      const std::vector<unsigned char>& all, std::size_t received) {
    const std::vector<unsigned char> payload(all.begin(), all.begin() + received);
    std::vector<std::vector<double>> results;
    for (bool by_plan : {true, false}) {
      preset(s, 3);
      ConversionPlan* plan = s->block->plan;
      if (!by_plan) s->block->plan = nullptr;
      receive(s, flags, count, start, payload);
      store_block(s);
      if (!by_plan) s->block->plan = plan;
      results.push_back(numbers(s));
    }
    EXPECT_EQ(results[0], results[1]);
    return results[0];
  }
  // Indexes of the items whose tag no longer holds `preset`.
  static std::vector<uint32_t> stored(const std::vector<double>& values, uint32_t from, uint32_t to,
                                      double preset = 3) {
    std::vector<uint32_t> which;
    for (uint32_t i = from; i < to; ++i) {
      if (values[i] != preset) which.push_back(i);
    }
    return which;
  }
  static std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> all;
    for (uint32_t i = from; i < to; ++i) all.push_back(i);
    return all;
  }
};

// Items 0..39: WORD at 10..49 (one run, step 1); 40..45: a LONG array spread to 60, 62 .. 70
// by the word peer (step 2); 46..48: three WORD items at 80 (step 0). Payload bytes 0x40 and
// up, so that no stored value is the preset 3.
TEST_F(StoreRunsTest, WindowsAndShortRepliesCutRunsWhereTheItemByItemRuleDoes) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 10, 0, 40},
                                           {TAG_LONG, LONG, 60, 0, 6},
                                           {TAG_ANALOG, WORD, 80},
                                           {TAG_ANALOG, WORD, 80},
                                           {TAG_ANALOG, WORD, 80}});
  learn(s, 2, 0, 100);
  adjust_block_geometry(s);
  ASSERT_EQ(s->block->items[41].address, 62);
  ASSERT_NE(s->block->plan, nullptr);
  std::vector<unsigned char> all(200);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(0x40 + i % 64);
  struct Case {
    const char* what;
    uint16_t start, count;
    std::size_t received;  // payload bytes
    std::vector<uint32_t> words, longs, same_address;
  } cases[] = {
      {"the whole block", 0, 100, 200, range(0, 40), range(40, 46), range(46, 49)},
      {"a window from inside the word run", 20, 80, 200, range(10, 40), range(40, 46),
       range(46, 49)},
      {"a window ending inside the word run", 0, 30, 200, range(0, 20), {}, {}},
      {"a window ending inside the long run", 0, 65, 200, range(0, 40), range(40, 43), {}},
      // LONG at a takes bytes 2a..2a+3: with 131 bytes the ones at 60 and 62.
      {"received bytes ending inside the long run", 0, 100, 131, range(0, 40), range(40, 42), {}},
      // WORD at a takes bytes 2a, 2a+1: with 61 bytes the ones at 10..29.
      {"received bytes ending inside a word", 0, 100, 61, range(0, 20), {}, {}},
      {"a window before the items", 0, 10, 200, {}, {}, {}},
      {"a window after the items", 90, 10, 200, {}, {}, {}},
      {"count 0", 10, 0, 200, {}, {}, {}},
      {"a window of the step-0 address alone", 80, 1, 2, {}, {}, range(46, 49)},
      {"a window from between two longs", 63, 18, 200, {}, range(42, 46), range(46, 49)},
      {"a window between two longs", 63, 7, 200, {}, range(42, 45), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = store_both_ways(s, header_flags_for(2), c.start, c.count, all, c.received);
    EXPECT_EQ(stored(v, 0, 40), c.words);
    EXPECT_EQ(stored(v, 40, 46), c.longs);
    EXPECT_EQ(stored(v, 46, 49), c.same_address);
  }
}

// A bit-addressed peer: 32 BIT items at addresses 100..131 (one run, step 1), with windows
// whose first address is not a multiple of 8 and replies of fewer bytes than the window.
TEST_F(StoreRunsTest, BitRunsOfABitAddressedBlockAreCutAtTheirOwnAddresses) {
  Station* s = station_with_items("PLC1", {{TAG_DIGITAL, BIT, 100, 0, 32}});
  learn(s, 0, 100, 32);
  adjust_block_geometry(s);
  ASSERT_EQ(s->block->items[31].address, 131);
  // Bits all 0: the digital tags hold the preset 3 as 1, so the stored items are the zeros.
  const std::vector<unsigned char> all(4, 0x00);
  struct Case {
    const char* what;
    uint16_t start, count;
    std::size_t received;
    std::vector<uint32_t> bits;
  } cases[] = {
      {"the whole block", 100, 32, 4, range(0, 32)},
      {"a window from address 104", 104, 20, 4, range(4, 24)},
      {"a window from address 101, two bytes received", 101, 31, 2, range(1, 17)},
      {"one byte received", 100, 32, 1, range(0, 8)},
      {"a window past the items", 132, 8, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = store_both_ways(s, header_flags_for(0), c.start, c.count, all, c.received);
    EXPECT_EQ(stored(v, 0, 32, 1), c.bits);
  }
}

// With a write mode, pending items inside a fast run keep their values and the rest of the run
// is stored around them.
TEST_F(StoreRunsTest, PendingItemsInsideARunKeepTheirValues) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 16}}, 1,
                                  BLOCK_READ_ENABLED | BLOCK_WRITE_MODE1);
  learn(s, 2, 0, 16);
  std::vector<unsigned char> payload(32);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<unsigned char>(0x40 + i);
  preset(s, 3);
  set_item(s, 0, 9);  // pending single-item writes at the run's head and in its middle
  set_item(s, 7, 9);
  receive(s, header_flags_for(2), 16, 0, payload);
  store_block(s);
  std::vector<uint32_t> nines, stored_items;
  for (uint32_t i = 0; i < 16; ++i) {
    if (item_number(s, i) == 9) nines.push_back(i);
    if (item_number(s, i) != 9 && item_number(s, i) != 3) stored_items.push_back(i);
  }
  EXPECT_EQ(nines, (std::vector<uint32_t>{0, 7}));
  EXPECT_EQ(stored_items.size(), 14u);
  EXPECT_EQ(item_number(s, 1), 0x4342);  // bytes 2, 3 = 0x42, 0x43, low byte first
  EXPECT_TRUE(change_pending(s->block->item_tags[7]));
  EXPECT_FALSE(change_pending(s->block->item_tags[8]));
}

// ---- adjust_block_geometry ------------------------------------------------------------------

class GeometryTest : public StationTest {
 protected:
  std::vector<uint16_t> addresses(Station* s) {
    std::vector<uint16_t> all;
    for (uint32_t i = 0; i < s->block->item_count; ++i) all.push_back(s->block->items[i].address);
    return all;
  }
  void reply(Station* s, unsigned size, bool origin1 = false) {
    learn(s, size, 0, 100, false, true, origin1);
    adjust_block_geometry(s);
  }
};

TEST_F(GeometryTest, BitNumbersMoveByWholeElementsFromTheOrigin) {
  struct Case {
    unsigned size;
    bool origin1;
    uint16_t bit;
    uint16_t moved_by, new_bit;
  } cases[] = {
      {2, false, 20, 1, 4}, {2, false, 15, 0, 15}, {2, false, 16, 1, 0},
      {1, false, 8, 1, 0},  {4, false, 70, 2, 6},  {8, false, 64, 1, 0},
      {2, true, 16, 0, 16}, {2, true, 17, 1, 1},   {2, true, 32, 1, 16},  // not bit 0 of +2
      {1, true, 8, 0, 8},   {1, true, 9, 1, 1},    {1, true, 24, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << c.size << " origin1 " << c.origin1 << " bit " << c.bit);
    TearDown();
    SetUp();
    Station* s =
        station_with_items("PLC1", {{TAG_ANALOG, BYTE_LO, 10}, {TAG_DIGITAL, BIT, 10, c.bit}});
    reply(s, c.size, c.origin1);
    const BlockItem& item = s->block->items[1];
    EXPECT_EQ(item.address, 10 + c.moved_by);
    EXPECT_EQ(item.bit_or_length, c.new_bit);
    EXPECT_EQ(item.descriptor, 0x100 + c.new_bit);
    EXPECT_EQ(s->block->addr_span, 1 + c.moved_by);
  }
}

TEST_F(GeometryTest, ArrayElementsSpreadByTheirWidthOverThePeerElement) {
  struct Case {
    uint16_t code;
    unsigned size;
    std::vector<uint16_t> addresses;
    uint16_t span;
  } cases[] = {
      {WORD, 1, {10, 12, 14}, 6},
      {WORD, 2, {10, 11, 12}, 3},
      {LONG, 1, {10, 14, 18}, 12},
      {LONG, 2, {10, 12, 14}, 6},
      {LONG, 4, {10, 11, 12}, 3},
      {REAL64, 2, {10, 14, 18}, 12},
      {REAL64, 8, {10, 11, 12}, 3},
      {BYTE_LO, 1, {10, 11, 12}, 3},
      // Size 3, no element size of this task: 4-byte elements take two 3-byte elements each,
      // so no element reads into the next.
      {LONG, 3, {10, 12, 14}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " size " << c.size);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{TAG_LONG, c.code, 10, 0, 3}});
    reply(s, c.size);
    EXPECT_EQ(addresses(s), c.addresses);
    EXPECT_EQ(s->block->addr_span, c.span);
  }
}

TEST_F(GeometryTest, TheWidestLastItemWidensTheSpan) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0}, {TAG_REAL, REAL64, 5}});
  reply(s, 2);
  EXPECT_EQ(s->block->addr_span, 9);  // 5 + 4 words
  Station* t = station_with_items("PLC2", {{TAG_ANALOG, WORD, 0}, {TAG_MESSAGE, TEXT, 2, 5}});
  reply(t, 2);
  EXPECT_EQ(t->block->addr_span, 5);  // 5 characters take 3 words from address 2
}

TEST_F(GeometryTest, EveryQueryReplyPlacesTheItemsFromTheirLoadedAddresses) {
  Station* s =
      station_with_items("PLC1", {{TAG_ANALOG, WORD, 10, 0, 3}, {TAG_DIGITAL, BIT, 20, 20}});
  reply(s, 1);
  const std::vector<uint16_t> once = addresses(s);
  EXPECT_EQ(once, (std::vector<uint16_t>{10, 12, 14, 22}));
  reply(s, 1);  // the peer restarts
  EXPECT_EQ(addresses(s), once);
  EXPECT_EQ(s->block->items[3].bit_or_length, 4);
  reply(s, 2);  // and comes back with words
  EXPECT_EQ(addresses(s), (std::vector<uint16_t>{10, 11, 12, 21}));
  EXPECT_EQ(s->block->items[3].bit_or_length, 4);
  EXPECT_EQ(s->block->addr_span, 12);
}

// A bit-addressed peer: continued elements take consecutive bit addresses; a TEXT or TIM
// element takes 8 bit addresses per byte, as its bytes are read from its element's byte on.
TEST_F(GeometryTest, BitAddressedPeerPlacesElementsBitByBitAndTextsByteByByte) {
  Station* s =
      station_with_items("PLC1", {{TAG_DIGITAL, BIT, 0, 0, 4}, {TAG_MESSAGE, TEXT, 8, 3, 2}});
  reply(s, 0);
  EXPECT_EQ(addresses(s), (std::vector<uint16_t>{0, 1, 2, 3, 8, 32}));
  EXPECT_EQ(s->block->addr_span, 56);  // the second text's 3 bytes end at bit 55
}

TEST_F(GeometryTest, TheNewPlanDescribesTheMovedItems) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0, 0, 4}});
  learn(s, 2, 0, 4);
  const ConversionPlan* before = s->block->plan;
  ASSERT_NE(before, nullptr);
  s->size_class = 1;
  adjust_block_geometry(s);
  ASSERT_NE(s->block->plan, nullptr);
  EXPECT_EQ(s->block->plan->runs[0].address_step, 2);
  mem_fail_at(1);
  adjust_block_geometry(s);  // no memory for a plan: item by item, never the stale one
  mem_fail_at(0);
  EXPECT_EQ(s->block->plan, nullptr);
}

TEST_F(GeometryTest, ABlockWithoutItemsIsLeftAlone) {
  Station* s = station_with_items("PLC1", {});
  reply(s, 2);
  EXPECT_EQ(s->block->addr_span, 0);
}

}  // namespace
}  // namespace sb
