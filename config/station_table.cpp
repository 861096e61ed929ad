#include "config/station_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/memory/memory.h"
#include "runtime/tag_kind.h"

namespace sb {

RuntimeRecords g_records{};

namespace {

// The texts go first because they can only be reached through the items array, which is released
// further down.
void release_block(StationBlock* block) {
  if (block == nullptr) return;
  for (uint32_t i = 0; i < block->item_count; ++i) mem_release(block->items[i].text);
  mem_release(block->item_tags);
  mem_release(block->values);
  mem_release(block->value_offsets);
  mem_release(block->items);
  mem_release(block);
}

// Room for one more row; the table starts with room for entry 0 and one station.
bool reserve_row(StationTable& table) {
  if (table.count < table.capacity) return true;
  // Keeps the doubled capacity times the row size within 32 bits, so neither the doubling nor the
  // byte count below can wrap.
  if (table.capacity > std::numeric_limits<uint32_t>::max() / 2 / sizeof(StationRow)) return false;
  // Capacity runs 2, 4, 8 and so on: entry 0 and the first station fill the first two rows, and
  // the second station causes the first move.
  const uint32_t capacity = table.capacity == 0 ? 2 : table.capacity * 2;
  auto* rows = static_cast<StationRow*>(mem_obtain(capacity * sizeof(StationRow)));
  if (rows == nullptr) return false;
  if (table.count != 0) std::memcpy(rows, table.rows, table.count * sizeof(StationRow));
  mem_release(table.rows);
  table.rows = rows;
  table.capacity = capacity;
  return true;
}

bool add_entry0(StationTable& table) {
  if (!reserve_row(table)) return false;
  auto* self = static_cast<Station*>(mem_obtain(sizeof(Station)));
  if (self == nullptr) return false;
  const TagRef own = g_records.link.own_mailbox;
  // The new Station keeps index 0 from its zero fill, which matches its row number.
  table.rows[0] = StationRow{self, own, own, 0};
  table.count = 1;
  return true;
}

// The rows by mailbox, so that finding a station does not walk the table: open addressing over
// the rows [0, rows), each slot 0 (empty) or a row number + 1, the first row of each mailbox
// only. Brought up to date by the lookup itself (rows are only ever appended), and dropped with
// the records. Scratch outside the memory seam: a lookup never fails for memory.
struct MailboxIndex {
  std::vector<uint32_t> slots;  // a power of 2, at most half full
  uint32_t rows = 0;            // rows [0, rows) are in it
};
MailboxIndex g_mailbox_index;

std::size_t mailbox_slot(TagRef mailbox, std::size_t size) {
  const uint32_t key = uint32_t{mailbox.table} << 16 | mailbox.index;
  return (key * 0x9E3779B1u) & (size - 1);
}

// The index's entry for `mailbox`: the slot holding its row, or the empty slot where it would go.
std::size_t mailbox_probe(const StationTable& table, TagRef mailbox) {
  const std::vector<uint32_t>& slots = g_mailbox_index.slots;
  std::size_t i = mailbox_slot(mailbox, slots.size());
  while (slots[i] != 0 && !(table.rows[slots[i] - 1].mailbox == mailbox)) {
    i = (i + 1) & (slots.size() - 1);
  }
  return i;
}

void index_rows(const StationTable& table) {
  MailboxIndex& index = g_mailbox_index;
  if (index.rows > table.count) index = MailboxIndex{};  // the table was released meanwhile
  if (2 * std::size_t{table.count} > index.slots.size()) {
    std::size_t size = 64;
    while (size < 2 * std::size_t{table.count}) size *= 2;
    index.slots.assign(size, 0);
    index.rows = 0;
  }
  for (; index.rows < table.count; ++index.rows) {
    const std::size_t at = mailbox_probe(table, table.rows[index.rows].mailbox);
    if (index.slots[at] == 0) index.slots[at] = index.rows + 1;  // the first row keeps it
  }
}

}  // namespace

void reset_records() {
  // The kinds kept belong to the configuration's tags.
  forget_tag_kinds();
  StationTable& table = g_records.stations;
  for (uint32_t i = 0; i < table.count; ++i) {
    release_block(table.rows[i].station->block);
    mem_release(table.rows[i].station);
  }
  mem_release(table.rows);
  mem_release(g_records.message_buffer);
  g_records = RuntimeRecords{};
  g_mailbox_index = MailboxIndex{};
}

int obtain_message_buffer() {
  if (g_records.message_buffer != nullptr) return RECORDS_EXISTS;
  g_records.message_buffer = static_cast<unsigned char*>(mem_obtain(MESSAGE_BUFFER_SIZE));
  return g_records.message_buffer == nullptr ? RECORDS_NOMEMORY : RECORDS_OK;
}

StationBlock* obtain_station_block() {
  auto* block = static_cast<StationBlock*>(mem_obtain(sizeof(StationBlock)));
  // Zero would not do as the empty mark, since 0 can be a real lowest address.
  if (block != nullptr) block->addr_min = ADDR_MIN_NONE;
  return block;
}

Station* station_table_add(const Station& image, TagRef mailbox) {
  StationTable& table = g_records.stations;
  // 1. Entry 0 stands for the task itself and exists before any station.
  if (table.count == 0 && !add_entry0(table)) return nullptr;
  // 2. Room for the row first, so that a failure leaves nothing half-added.
  if (!reserve_row(table)) return nullptr;
  auto* station = static_cast<Station*>(mem_obtain(sizeof(Station)));
  if (station == nullptr) return nullptr;
  // 3. The copy and its row; the peer is unknown until it answers.
  *station = image;
  // Overwrites whatever index the image carried. The count is still the number of the free row
  // here: with only entry 0 present it is 1, so the first station gets index 1.
  station->index = static_cast<int32_t>(table.count);
  table.rows[table.count] = StationRow{station, mailbox, TagRef{PEER_UNKNOWN, PEER_UNKNOWN},
                                       g_records.link.own_node};
  ++table.count;
  return station;
}

// `count` is the new total, not the number of items to add.
int station_block_grow_items(StationBlock* block, uint32_t count) {
  const uint32_t old = block->item_count;
  if (count <= old) return RECORDS_EXISTS;
  // Sizes that a 32-bit host cannot even ask for.
  constexpr std::size_t widest = std::max(VALUE_AREA_STRIDE, sizeof(BlockItem));
  if (uint64_t{count} > std::numeric_limits<std::size_t>::max() / widest) return RECORDS_NOMEMORY;

  // 1. Obtain all four new arrays before touching the block, so a failure changes nothing.
  auto* tags = static_cast<TagRef*>(mem_obtain(count * sizeof(TagRef)));
  auto* values = static_cast<unsigned char*>(mem_obtain(count * VALUE_AREA_STRIDE));
  auto* offsets = static_cast<uint16_t*>(mem_obtain(count * sizeof(uint16_t)));
  auto* items = static_cast<BlockItem*>(mem_obtain(count * sizeof(BlockItem)));
  if (tags == nullptr || values == nullptr || offsets == nullptr || items == nullptr) {
    mem_release(tags);
    mem_release(values);
    mem_release(offsets);
    mem_release(items);
    return RECORDS_NOMEMORY;
  }
  // 2. Keep what the block had; the rest is zero already. The value slots move as bytes: a
  //    message slot's text pointer still names its item's text, which does not move.
  if (old != 0) {
    std::memcpy(tags, block->item_tags, old * sizeof(TagRef));
    // Copies the full stride per item, which covers the packed slots whatever their sizes. The
    // offsets are relative to the start of `values`, so they hold unchanged in the new array.
    std::memcpy(values, block->values, old * VALUE_AREA_STRIDE);
    std::memcpy(offsets, block->value_offsets, old * sizeof(uint16_t));
    // The copied items take over the text pointers, so only the old arrays are released below, not
    // the texts.
    std::memcpy(items, block->items, old * sizeof(BlockItem));
  }
  mem_release(block->item_tags);
  mem_release(block->values);
  mem_release(block->value_offsets);
  mem_release(block->items);
  block->item_tags = tags;
  block->values = values;
  block->value_offsets = offsets;
  block->items = items;
  block->item_count = count;
  return RECORDS_OK;
}

int block_item_obtain_text(BlockItem* item, uint16_t capacity) {
  if (item->text != nullptr) return RECORDS_EXISTS;
  // The extra byte leaves room for a terminator after `capacity` characters; even capacity 0 gives
  // a one-byte buffer.
  item->text = static_cast<char*>(mem_obtain(std::size_t{capacity} + 1));
  if (item->text == nullptr) return RECORDS_NOMEMORY;
  item->text_capacity = capacity;
  return RECORDS_OK;
}

Station* find_station_by_mailbox(TagRef mailbox) {
  const StationTable& table = g_records.stations;
  if (table.count == 0) return nullptr;
  index_rows(table);
  const uint32_t row = g_mailbox_index.slots[mailbox_probe(table, mailbox)];
  return row == 0 ? nullptr : table.rows[row - 1].station;
}

StationRow* station_row(int32_t index) {
  StationTable& table = g_records.stations;
  // An index equal to the count is refused too, as that row is not in use yet.
  if (index < 0 || static_cast<uint32_t>(index) >= table.count) return nullptr;
  return &table.rows[index];
}

Station* station_by_index(int32_t index) {
  StationRow* row = station_row(index);
  return row == nullptr ? nullptr : row->station;
}

uint32_t station_user_word(const Station* station) {
  return static_cast<uint32_t>(station->index);
}

Station* station_of_user_word(uint32_t user) {
  // Checked before the cast, because a larger word would not fit the signed index.
  if (user > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  return station_by_index(static_cast<int32_t>(user));
}

uint32_t item_user_word(const Station* station, uint32_t item) {
  // Station 3, item 5 gives 0x00030005. An index above 0xFFFF would lose its high bits in the
  // shift and name another station.
  return (static_cast<uint32_t>(station->index) << 16) | (item & 0xFFFFu);
}

BlockItem* item_of_user_word(uint32_t user) {
  const Station* station = station_by_index(static_cast<int32_t>(user >> 16));
  // Words below 0x10000 name entry 0, which has no block, so they end here with null.
  if (station == nullptr || station->block == nullptr) return nullptr;
  const uint32_t item = user & 0xFFFFu;
  if (item >= station->block->item_count) return nullptr;
  return &station->block->items[item];
}

bool peer_known(const Station* station) {
  if (station == nullptr) return false;
  const StationRow* row = station_row(station->index);
  if (row == nullptr) return false;
  // A reference with just one word equal to PEER_UNKNOWN still counts as an answer.
  return !(row->peer_mailbox.table == PEER_UNKNOWN && row->peer_mailbox.index == PEER_UNKNOWN);
}

}  // namespace sb
