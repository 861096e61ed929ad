/*
 * Runs the expansion functions on a station block taken from the station table and checks the
 * items, tags, value slots and placement they leave. The fixture's `place` chains count, room and
 * expansion and keeps one placement across calls, so each record lands after the one before. Tests
 * that need a failing step, a prepared value area or other time lengths call the steps one by one
 * instead.
 */
#include "config/item_expansion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/conversion_code.h"
#include "config/station_table.h"
#include "platform/memory/memory.h"

namespace sb {
namespace {

// The record starts zeroed and each copy stops one byte short of its array, so a text that is too
// long is cut but still terminated.
ItemRecord record(TagRef tag, const char* name, const char* dims, uint16_t address,
                  uint16_t bit_or_length, uint16_t count, uint16_t conversion) {
  ItemRecord r{};
  r.tag = tag;
  std::strncpy(r.tag_name, name, sizeof r.tag_name - 1);
  std::strncpy(r.dims, dims, sizeof r.dims - 1);
  r.address = address;
  r.bit_or_length = bit_or_length;
  r.count = count;
  r.conversion = conversion;
  return r;
}

// TIMn byte lengths as the demo catalogue's layouts give them.
constexpr TimeRecordLengths LENGTHS{{6, 6, 6, 6, 7, 7, 8, 7, 7, 7}};

// Gives each test one station with an empty block. Station records and memory counters outlive a
// test, so both are reset before and after it.
class ItemExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    mem_reset_counters();
    Station image{};
    std::strcpy(image.name, "PLC1");
    image.block = obtain_station_block();
    ASSERT_NE(image.block, nullptr);
    // Items must carry the address of the table's own entry, so the returned pointer is kept and
    // not the local image. A fatal failure in SetUp stops the test body from running, which lets
    // the tests use both pointers unchecked.
    station = station_table_add(image, TagRef{MAILBOX_TABLE, 1});
    ASSERT_NE(station, nullptr);
    block = station->block;
  }
  void TearDown() override {
    mem_reset_counters();
    reset_records();
  }

  // Room for the record's elements after the current ones, then its expansion.
  int place(const ItemRecord& r, int kind) {
    uint32_t n = 0;
    const int counted = item_element_count(r, &n);
    if (counted != EXPAND_OK) return counted;
    // make_item_room takes the new total and not the increase, so the items already placed are
    // added in.
    const int room = make_item_room(block, placement.position + n);
    if (room != EXPAND_OK) return room;
    return expand_item_record(block, station, r, kind, n, LENGTHS, &placement);
  }

  Station* station = nullptr;
  StationBlock* block = nullptr;
  ItemPlacement placement{};
};

TEST_F(ItemExpansionTest, ArrayRunGivesConsecutiveTagsAndAddresses) {
  // Element 3 of a 10-element analog array, 7 elements from address 100.
  ASSERT_EQ(place(record({1, 53}, "LEVEL[3]", "10", 100, 0, 7, WORD), TAG_ANALOG), EXPAND_OK);
  // Elements 3 to 9 are the 7 that remain of the 10, so this run stops exactly at the array's end.
  ASSERT_EQ(block->item_count, 7u);
  for (uint16_t e = 0; e < 7; ++e) {
    const BlockItem& item = block->items[e];
    EXPECT_EQ(block->item_tags[e], (TagRef{1, static_cast<uint16_t>(53 + e)})) << e;
    EXPECT_EQ(item.station, station);
    EXPECT_EQ(item.kind, TAG_ANALOG);
    EXPECT_EQ(item.address, 100 + e);
    EXPECT_EQ(item.base_address, 100);
    EXPECT_EQ(item.continued, e == 0 ? 0 : 1);
    EXPECT_EQ(item.descriptor, 0x600);
    EXPECT_EQ(item.loaded_address, item.address);
    EXPECT_EQ(item.loaded_bit_or_length, item.bit_or_length);
    EXPECT_EQ(item.loaded_descriptor, item.descriptor);
    EXPECT_EQ(item.text, nullptr);
    EXPECT_EQ(block->value_offsets[e], 2 * e);  // analog slots, 2 bytes each
  }
  EXPECT_EQ(block->addr_min, 100);
  EXPECT_EQ(placement.top, 106);
  EXPECT_EQ(placement.position, 7u);
  // Addresses 100 to 106 span 106 - 100 + 1 = 7.
  EXPECT_EQ(item_address_span(block->addr_min, placement.top), 7);
}

TEST_F(ItemExpansionTest, ElementCountByArrayAndCount) {
  // GRID[1][2] in a 3 by 4 array is element 1 * 4 + 2 = 6 of 12, which leaves 6 for the run.
  // LEVEL[10] lies outside its array, so nothing remains and even a count of 1 is refused.
  const struct {
    const char* name;
    const char* dims;
    uint16_t index;
    uint16_t count;
    int result;
    uint32_t elements;
  } cases[] = {
      {"LEVEL[3]", "10", 53, 7, EXPAND_OK, 7},
      {"LEVEL[3]", "10", 53, 8, EXPAND_ARRAY, 0},  // one past the end
      {"LEVEL[9]", "10", 59, 5, EXPAND_OK, 1},     // the last element: one, whatever the count
      {"LEVEL[10]", "10", 60, 1, EXPAND_ARRAY, 0},
      {"PUMP", "", 4, 9, EXPAND_OK, 1},            // not an array: one, whatever the count
      {"GRID[1][2]", "3,4", 6, 6, EXPAND_OK, 6},
      {"LEVEL[3]", "10", 53, 0, EXPAND_OK, 0},     // an array record of count 0 maps nothing
      {"BIG[0]", "70000", 0xFFFE, 2, EXPAND_OK, 2},   // indexes up to 0xFFFF
      {"BIG[0]", "70000", 0xFFFE, 3, EXPAND_ARRAY, 0},  // would pass the table's end
  };
  for (const auto& c : cases) {
    // No row expects this start value, so a count that was never written would show up in the
    // comparison.
    uint32_t n = 0x42;
    const ItemRecord r = record({1, c.index}, c.name, c.dims, 0, 0, c.count, WORD);
    EXPECT_EQ(item_element_count(r, &n), c.result) << c.name << " count " << c.count;
    // The count has a meaning only on success; the 0 in the failing rows is a filler.
    if (c.result == EXPAND_OK) {
      EXPECT_EQ(n, c.elements) << c.name << " count " << c.count;
    }
  }
}

TEST_F(ItemExpansionTest, BitRunCountsTheBitAtOneAddress) {
  ASSERT_EQ(place(record({0, 10}, "FLAGS[0]", "16", 20, 3, 4, BIT), TAG_DIGITAL), EXPAND_OK);
  ASSERT_EQ(block->item_count, 4u);
  for (uint16_t e = 0; e < 4; ++e) {
    EXPECT_EQ(block->items[e].address, 20);
    EXPECT_EQ(block->items[e].bit_or_length, 3 + e);
    // The first element gives 0x100 + 3 = 0x103 and the fourth 0x106.
    EXPECT_EQ(block->items[e].descriptor, 0x103 + e);
    EXPECT_EQ(block->items[e].loaded_bit_or_length, 3 + e);
    EXPECT_EQ(block->item_tags[e], (TagRef{0, static_cast<uint16_t>(10 + e)}));
  }
  // Four items share address 20, so the span is 20 - 20 + 1 = 1: it counts addresses, not items.
  EXPECT_EQ(item_address_span(block->addr_min, placement.top), 1);
}

TEST_F(ItemExpansionTest, MessageItemsGetTextAreasOfTheirOwn) {
  // TEXT keeps its configured length; every other code formats into 80 characters.
  const struct {
    uint16_t conversion;
    uint16_t bit_or_length;
    int kind;
    uint16_t capacity;  // 0: no text buffer
  } cases[] = {
      {TEXT, 12, TAG_MESSAGE, 12},   {TEXT, 0, TAG_MESSAGE, 0},
      {SECS1970, 0, TAG_MESSAGE, 80}, {TIM3, 0, TAG_MESSAGE, 80},
      {WORD, 0, TAG_MESSAGE, 80},     // a number shown as text: "-32768" needs room
      {BIT, 5, TAG_MESSAGE, 80},      {REAL64, 0, TAG_MESSAGE, 80},
      {TEXT, 12, TAG_ANALOG, 0},      // only message tags have texts
  };
  uint16_t index = 0;
  for (const auto& c : cases) {
    // `place` appends, so the position noted before the call is where this row's item will be.
    const uint32_t p = placement.position;
    ASSERT_EQ(place(record({3, index++}, "MSG", "", 0, c.bit_or_length, 1, c.conversion), c.kind),
              EXPAND_OK);
    // Taken only after `place` returns, because growing the block may move its item array.
    const BlockItem& item = block->items[p];
    if (c.kind != TAG_MESSAGE) {
      EXPECT_EQ(item.text, nullptr);
      EXPECT_EQ(item.text_capacity, 0);
      continue;
    }
    ASSERT_NE(item.text, nullptr) << "conversion " << c.conversion;
    EXPECT_EQ(item.text_capacity, c.capacity) << "conversion " << c.conversion;
    // Compares capacity + 1 bytes, so the terminator's place must be zero as well. The TEXT row of
    // length 0 still needs that one byte.
    EXPECT_EQ(std::string(item.text, c.capacity + 1u), std::string(c.capacity + 1u, '\0'));
    const MessageValue slot = message_slot_get(block->values + block->value_offsets[p]);
    EXPECT_EQ(slot.text, item.text);
    EXPECT_EQ(slot.capacity, c.capacity);
    // The slot starts with its length equal to its capacity, 12 for the first row, although the
    // text is still all zero bytes.
    EXPECT_EQ(slot.length, c.capacity);
  }
}

TEST_F(ItemExpansionTest, ValueSlotsArePackedByKindAndOnlyMessageSlotsAreWritten) {
  const int kinds[] = {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_MESSAGE, TAG_LONG, TAG_MESSAGE};
  const uint32_t count = std::size(kinds);
  ASSERT_EQ(make_item_room(block, count), EXPAND_OK);
  // The fill comes after the room is made and before the first expansion, so a byte that no longer
  // reads 0x42 was written by an expansion. Room for all six items is made at once so that no
  // growth comes between the records.
  std::memset(block->values, 0x42, count * VALUE_AREA_STRIDE);
  for (uint32_t i = 0; i < count; ++i) {
    const ItemRecord r = record({static_cast<uint16_t>(kinds[i]), static_cast<uint16_t>(i)}, "T",
                                "", static_cast<uint16_t>(i), 0, 1, LONG);
    ASSERT_EQ(expand_item_record(block, station, r, kinds[i], 1, LENGTHS, &placement), EXPAND_OK);
  }
  const uint16_t m = MESSAGE_SLOT_SIZE;
  // Digital and analog slots take 2 bytes, a real 8, a long 4 and a message m, so item 3 starts at
  // 2 + 2 + 8 = 12, item 4 at 12 + m and item 5 at 12 + m + 4.
  const uint16_t want[] = {0, 2, 4, 12, static_cast<uint16_t>(12 + m),
                           static_cast<uint16_t>(16 + m)};
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(block->value_offsets[i], want[i]) << i;
  EXPECT_EQ(placement.value_offset, 16u + 2 * m);

  // Every byte outside the two message slots keeps the sentinel.
  for (uint32_t b = 0; b < count * VALUE_AREA_STRIDE; ++b) {
    // The ranges begin at the offsets of items 3 and 5 and exclude their end. Bytes after the last
    // slot count as outside, so a write past the packed slots is caught too.
    const bool in_message = (b >= 12 && b < 12u + m) || (b >= 16u + m && b < 16u + 2 * m);
    if (!in_message) {
      ASSERT_EQ(block->values[b], 0x42) << "byte " << b;
    }
  }
  EXPECT_EQ(message_slot_get(block->values + 12).text, block->items[3].text);
  EXPECT_EQ(message_slot_get(block->values + 16 + m).text, block->items[5].text);
}

TEST_F(ItemExpansionTest, TimeRecordsTakeTheirLayoutsLength) {
  const struct {
    uint16_t conversion;
    uint16_t length;
    uint16_t descriptor;
  } cases[] = {{TIM0, 6, 0x800}, {TIM4, 7, 0x800}, {TIM6, 8, 0x800}};
  for (const auto& c : cases) {
    const uint32_t p = placement.position;
    // The record's own bit_or_length (99) does not count.
    ASSERT_EQ(place(record({1, 0}, "T", "", 5, 99, 1, c.conversion), TAG_ANALOG), EXPAND_OK);
    EXPECT_EQ(block->items[p].bit_or_length, c.length);
    EXPECT_EQ(block->items[p].loaded_bit_or_length, c.length);
    EXPECT_EQ(block->items[p].descriptor, c.descriptor);
  }
  // No length in LENGTHS is above 8, so the widest descriptor needs a table of its own: 9 bytes
  // pass the last step of the ladder and give 0xB00. `place` passes LENGTHS itself, hence the
  // direct calls below.
  TimeRecordLengths long_records = LENGTHS;
  long_records.bytes[9] = 9;
  ASSERT_EQ(make_item_room(block, placement.position + 1), EXPAND_OK);
  ASSERT_EQ(expand_item_record(block, station, record({1, 0}, "T", "", 5, 0, 1, TIM9), TAG_ANALOG,
                               1, long_records, &placement),
            EXPAND_OK);
  EXPECT_EQ(block->items[placement.position - 1].descriptor, 0xB00);
}

TEST_F(ItemExpansionTest, ConversionOutsideTheCodesPlacesNothing) {
  for (uint16_t conversion : {0, 32, 0xFFFF}) {
    ASSERT_EQ(make_item_room(block, 3), EXPAND_OK);
    const ItemPlacement before = placement;
    EXPECT_EQ(expand_item_record(block, station, record({1, 0}, "LEVEL[0]", "10", 7, 0, 3,
                                                        conversion),
                                 TAG_ANALOG, 3, LENGTHS, &placement),
              EXPAND_CONVERSION);
    EXPECT_EQ(placement.position, before.position);
    // The code is checked before the first element, so no address may have reached addr_min.
    EXPECT_EQ(block->addr_min, ADDR_MIN_NONE);
    // Room was made, so the entry exists; a null station shows that it was not filled in.
    EXPECT_EQ(block->items[0].station, nullptr);
  }
}

TEST_F(ItemExpansionTest, NoMemoryForTheArraysOrATextIsReported) {
  mem_reset_counters();
  mem_fail_at(1);
  EXPECT_EQ(make_item_room(block, 2), EXPAND_NOMEMORY);
  EXPECT_EQ(block->item_count, 0u);
  EXPECT_EQ(block->items, nullptr);

  // A failed growth must leave the block usable: the same call now succeeds.
  ASSERT_EQ(make_item_room(block, 2), EXPAND_OK);
  mem_fail_at(1);  // the first element's text
  EXPECT_EQ(expand_item_record(block, station, record({3, 0}, "M", "", 0, 0, 1, WORD),
                               TAG_MESSAGE, 1, LENGTHS, &placement),
            EXPAND_NOMEMORY);
  // The placement is written back only after the last element, so a failure leaves it where the
  // call found it.
  EXPECT_EQ(placement.position, 0u);
}

TEST_F(ItemExpansionTest, AStationHoldsAtMost65535Items) {
  EXPECT_EQ(make_item_room(block, STATION_ITEMS_MAX + 1), EXPAND_TOO_MANY);
  // The limit is tested before the block is touched, so a refused request leaves the count at 0.
  EXPECT_EQ(block->item_count, 0u);
  EXPECT_EQ(make_item_room(block, STATION_ITEMS_MAX), EXPAND_OK);
  EXPECT_EQ(block->item_count, STATION_ITEMS_MAX);
}

TEST_F(ItemExpansionTest, ASecondTableContinuesAfterTheFirst) {
  ASSERT_EQ(place(record({1, 0}, "A[0]", "3", 50, 0, 3, WORD), TAG_ANALOG), EXPAND_OK);
  ASSERT_EQ(place(record({3, 0}, "M", "", 60, 0, 1, WORD), TAG_MESSAGE), EXPAND_OK);
  // Rebuilt from the items alone: three analog slots and one message slot give an offset of 3 * 2
  // + MESSAGE_SLOT_SIZE, and the message's address 60 is the highest.
  const ItemPlacement seen = placement_after(*block);
  EXPECT_EQ(seen.position, placement.position);
  EXPECT_EQ(seen.value_offset, placement.value_offset);
  EXPECT_EQ(seen.top, placement.top);
  EXPECT_EQ(seen.top, 60);
}

TEST(ItemAddressSpan, FromLowestToHighest) {
  EXPECT_EQ(item_address_span(20, 20), 1);
  EXPECT_EQ(item_address_span(10, 12), 3);
  // Addresses 1 to 0xFFFF are 65535 in number, the largest span that fits without the cap.
  EXPECT_EQ(item_address_span(1, 0xFFFF), 0xFFFF);
  EXPECT_EQ(item_address_span(0, 0xFFFF), 0xFFFF);  // 65536 elements: not 0
}

}  // namespace
}  // namespace sb
