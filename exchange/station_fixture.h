// Test support for the store, the requests and the handshake tags: on top of the exchange
// harness (task, own mailbox, link, shared buffer, a peer task), stations built the way loading
// builds them: items placed and their loaded placement kept, value offsets from MV_TAG_TYPE,
// message slots naming the items' texts, control tags unset, the conversion plan; each station
// sends to a peer mailbox of its own ("<name>_PEER"). Messages are written out as bytes in the
// tests themselves. Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/conversion_code.h"
#include "config/item_descriptor.h"
#include "config/records.h"
#include "config/station_table.h"
#include "convert/block_format.h"
#include "convert/conversion_plan.h"
#include "dispatch/watch_table.h"
#include "exchange/exchange_test_support.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "platform/bytes/endian.h"
#include "platform/memory/memory.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "task/task_harness.h"

namespace sb::testing {

inline constexpr unsigned char FILL = 0x42;
inline constexpr uint8_t PEER_NODE = OTHER_NODE;

// header_flags of a block: format 3 and the element format.
inline uint16_t header_flags_for(unsigned size_class, bool swap = false, bool lsb_first = true,
                                 bool bit_origin1 = false) {
  uint16_t flags = field_put(0, HF_FORMAT, FORMAT_CURRENT);
  flags = field_put(flags, HF_SIZE_CLASS, size_class);
  flags = field_put(flags, HF_SWAP, swap);
  flags = field_put(flags, HF_LSB_FIRST, lsb_first);
  return field_put(flags, HF_BIT_ORIGIN1, bit_origin1);
}

// One item record as a configuration gives it: `elements` tag elements from `address`.
struct ItemSpec {
  int kind;
  uint16_t code;
  uint16_t address;
  uint16_t bit_or_length = 0;
  uint32_t elements = 1;
  uint16_t text_capacity = 40;  // message tags
};

class StationTest : public ExchangeHarness {
 protected:
  void TearDown() override {
    // The records do not own the plans (they lie above config): released here.
    for (uint32_t i = 0; i < g_records.stations.count; ++i) {
      StationBlock* block = g_records.stations.rows[i].station->block;
      if (block != nullptr) {
        plan_free(block->plan);
        block->plan = nullptr;
      }
    }
    ExchangeHarness::TearDown();
  }

  // A station "name" with mailbox tag "name", peer mailbox "name_PEER" and the items, placed
  // as loading places them (arrays: BIT elements on consecutive bits of one address, others on
  // consecutive addresses). Its geometry is unknown until learn() or know_peer().
  Station* station_with_items(const std::string& name, const std::vector<ItemSpec>& item_rows,
                              uint16_t addressing = 1, uint8_t flags = BLOCK_READ_ENABLED) {
    TagRef mailbox{}, peer{};
    EXPECT_EQ(mvk_define_tag(name.c_str(), MAILBOX_TABLE, 1, &mailbox), 0);
    EXPECT_EQ(mvk_define_tag((name + "_PEER").c_str(), MAILBOX_TABLE, 1, &peer), 0);
    StationBlock* block = obtain_station_block();
    block->addressing = addressing;
    block->flags = flags;
    block->max_queued = 100;
    for (TagRef* t : {&block->status_tag, &block->read_ready, &block->write_ready,
                      &block->rcv_ready, &block->read_sync, &block->write_sync, &block->rcv_sync}) {
      *t = TagRef{TAGREF_UNSET, 0};
    }
    Station image{};
    std::snprintf(image.name, sizeof image.name, "%s", name.c_str());
    image.envelope.mailbox = mailbox;
    image.dest_mailbox = peer;
    image.default_buf = g_records.message_buffer;
    image.default_capacity = MESSAGE_BUFFER_SIZE;
    image.block = block;
    Station* station = station_table_add(image, mailbox);
    EXPECT_NE(station, nullptr);
    add_items(station, name, item_rows);
    return station;
  }

  void add_items(Station* station, const std::string& name,
                 const std::vector<ItemSpec>& item_rows) {
    StationBlock* block = station->block;
    uint32_t total = 0;
    for (const ItemSpec& s : item_rows) total += s.elements;
    if (total == 0) return;
    ASSERT_EQ(station_block_grow_items(block, total), RECORDS_OK);
    uint32_t at = 0;
    for (std::size_t r = 0; r < item_rows.size(); ++r) {
      const ItemSpec& s = item_rows[r];
      TagRef tag{};
      const std::string tag_name = name + "_I" + std::to_string(r);
      ASSERT_EQ(mvk_define_tag(tag_name.c_str(), s.kind, s.elements, &tag, s.text_capacity), 0);
      for (uint32_t e = 0; e < s.elements; ++e, ++at) {
        BlockItem& item = block->items[at];
        item.station = station;
        item.kind = static_cast<uint16_t>(s.kind);
        item.conversion = s.code;
        const bool bit_array = s.code == BIT;
        item.address = static_cast<uint16_t>(s.address + (bit_array ? 0 : e));
        item.bit_or_length = static_cast<uint16_t>(s.bit_or_length + (bit_array ? e : 0));
        item.descriptor = item_descriptor(item.conversion, item.bit_or_length);
        item.base_address = s.address;
        item.continued = e == 0 ? 0 : 1;
        item.loaded_address = item.address;
        item.loaded_bit_or_length = item.bit_or_length;
        item.loaded_descriptor = item.descriptor;
        if (s.kind == TAG_MESSAGE) {
          ASSERT_EQ(block_item_obtain_text(&item, s.text_capacity), RECORDS_OK);
        }
        block->item_tags[at] = TagRef{tag.table, static_cast<uint16_t>(tag.index + e)};
        if (block->addr_min == ADDR_MIN_NONE || item.address < block->addr_min) {
          block->addr_min = item.address;
        }
      }
    }
    uint16_t highest = 0;
    for (uint32_t i = 0; i < total; ++i) highest = std::max(highest, block->items[i].address);
    block->addr_span = static_cast<uint16_t>(highest - block->addr_min + 1);
    block->loaded_addr_span = block->addr_span;
    ASSERT_EQ(
        MV_TAG_TYPE(block->item_tags, static_cast<uint16_t>(total), nullptr, block->value_offsets),
        0);
    for (uint32_t i = 0; i < total; ++i) {
      const BlockItem& item = block->items[i];
      if (item.kind == TAG_MESSAGE) {
        message_slot_put(block->values + block->value_offsets[i],
                         {item.text, item.text_capacity, item.text_capacity});
      }
    }
  }

  // The peer's geometry as a QUERY_REPLY gives it, the peer known, and the station's buffer
  // holding that header; the plan built for it (as loading and the query reply do).
  void learn(Station* station, unsigned size_class, uint16_t start, uint16_t count,
             bool swap = false, bool lsb_first = true, bool bit_origin1 = false,
             uint8_t peer_node = PEER_NODE) {
    station->size_class = static_cast<uint8_t>(size_class);
    station->start = start;
    station->count = count;
    station->swap = swap;
    station->lsb_first = lsb_first;
    station->bit_origin1 = bit_origin1;
    know_peer(station, peer_node);
    unsigned char* buffer = g_records.message_buffer;
    put_block_header(buffer, {header_flags_for(size_class, swap, lsb_first, bit_origin1), count,
                              start, NO_DESCRIPTOR});
    station->envelope.data = buffer;
    station->envelope.capacity = MESSAGE_BUFFER_SIZE;
    station->envelope.length = BLOCK_HEADER_SIZE;
    plan_free(station->block->plan);
    station->block->plan = plan_build(*station->block, block_flags_of(*station));
  }

  void know_peer(Station* station, uint8_t peer_node = PEER_NODE) {
    StationRow* row = station_row(station->index);
    row->peer_mailbox = station->dest_mailbox;
    row->peer_node = peer_node;
  }

  // A received block in the shared buffer as take_message leaves it: header, payload, and the
  // envelope's length = the bytes received (header included).
  void receive(Station* station, uint16_t flags, uint16_t count, uint16_t start,
               const std::vector<unsigned char>& payload, long length = -1) {
    unsigned char* buffer = g_records.message_buffer;
    std::memset(buffer, FILL, MESSAGE_BUFFER_SIZE);
    put_block_header(buffer, {flags, count, start, NO_DESCRIPTOR});
    if (!payload.empty()) std::memcpy(buffer + PAYLOAD_OFFSET, payload.data(), payload.size());
    station->envelope.data = buffer;
    station->envelope.capacity = MESSAGE_BUFFER_SIZE;
    station->envelope.length =
        static_cast<uint16_t>(length >= 0 ? length : long(BLOCK_HEADER_SIZE + payload.size()));
  }

  double number(TagRef tag) {
    double value = -99999;
    EXPECT_EQ(mvk_read_number(tag, &value), 0);
    return value;
  }
  std::string text(TagRef tag) {
    std::string value;
    EXPECT_EQ(mvk_read_text(tag, &value), 0);
    return value;
  }
  // The value of item i's tag.
  double item_number(Station* station, uint32_t i) { return number(station->block->item_tags[i]); }
  void set_item(Station* station, uint32_t i, double value) {
    ASSERT_EQ(mvk_write_number(station->block->item_tags[i], value), 0);
  }

  // Clears every change flag of the task (a change cycle would have consumed them).
  void consume_changes(Station* station) {
    const StationBlock& b = *station->block;
    MV_CLEAR_CHG(g_task.task_id, b.item_tags, static_cast<uint16_t>(b.item_count));
  }

  // Whether the task has a change pending for the tag (consumes it).
  bool change_pending(TagRef tag) {
    int32_t position = 0;
    TaskValue value{};
    return MV_CHREAD(g_task.task_id, &tag, 1, &position, &value) == 0;
  }

  std::vector<MvkMessage> sent(Station* station) {
    return mvk_mailbox_messages(station->dest_mailbox);
  }
};

}  // namespace sb::testing
