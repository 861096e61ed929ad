#include "exchange/requests.h"

#include <gtest/gtest.h>

#include "exchange/incoming.h"
#include "exchange/station_fixture.h"

namespace sb {
namespace {

using testing::OWN_NODE;
using testing::StationTest;

using Bytes = std::vector<unsigned char>;

TaskValue word_value(uint16_t word) {
  TaskValue value{};
  std::memcpy(value.bytes, &word, sizeof word);
  return value;
}

// A tag value record holding `number` in the slot of `kind`.
TaskValue value_of(int kind, double number) {
  TaskValue value{};
  if (kind == TAG_REAL) {
    std::memcpy(value.bytes, &number, sizeof number);
  } else if (kind == TAG_LONG) {
    const auto n = static_cast<int32_t>(number);
    std::memcpy(value.bytes, &n, sizeof n);
  } else {
    const auto n = static_cast<int16_t>(number);
    std::memcpy(value.bytes, &n, sizeof n);
  }
  return value;
}

// A message as the peer takes it from its mailbox.
struct Taken {
  MailboxEnvelope envelope{};
  Bytes data;
};

class RequestTest : public StationTest {
 protected:
  // A station with its status tag, known to a peer on another node.
  Station* known_station(const std::vector<testing::ItemSpec>& items, uint16_t addressing = 1,
                         uint8_t flags = BLOCK_READ_ENABLED, unsigned size = 2,
                         uint16_t start = 0) {
    Station* s = station_with_items("PLC1", items, addressing, flags);
    s->block->status_tag = define("PLC1_STATUS", TAG_ANALOG);
    learn(s, size, start, s->block->addr_span);
    return s;
  }

  // The peer takes the oldest message of the station's destination mailbox, as a peer task
  // does: MV_READ_MBX into a buffer of its own.
  Taken peer_take(Station* station) {
    Taken taken;
    taken.data.assign(5000, 0x42);
    taken.envelope.data = taken.data.data();
    taken.envelope.capacity = static_cast<uint16_t>(taken.data.size());
    EXPECT_EQ(MV_READ_MBX(peer, peer, station->dest_mailbox, &taken.envelope, 0), 0);
    taken.data.resize(taken.envelope.length);
    return taken;
  }

  std::size_t queued(Station* station) { return sent(station).size(); }

  // Messages the peer's mailbox already holds (another task's requests).
  void fill_destination(Station* station, int n) {
    for (int i = 0; i < n; ++i) {
      testing::PeerMessage m;
      m.data = testing::header_bytes(0x2003, 0, 0);
      ASSERT_EQ(peer_send(m, station->dest_mailbox), 0);
    }
  }
};

// ---- Block read -----------------------------------------------------------------------------

TEST_F(RequestTest, ReadTriggerSendsAReadRequestToAPeerOnAnotherNode) {
  Station* s = known_station({{TAG_ANALOG, WORD, 0}});
  EXPECT_EQ(request_block_read(station_user_word(s), word_value(1)), 0);
  ASSERT_EQ(queued(s), 1u);
  const Taken t = peer_take(s);
  EXPECT_EQ(t.envelope.type_word, READ_REQUEST | OWN_NODE << 8);
  EXPECT_EQ(t.envelope.request_node & 0xFF, OWN_NODE);
  EXPECT_EQ(t.envelope.mailbox, station_row(s->index)->mailbox);
  EXPECT_EQ(t.envelope.sender, g_task.task_id);
  EXPECT_EQ(t.data.size(), 8u);    // header only
  EXPECT_EQ(t.data[0] & 0x0F, 3);  // format renewed
  EXPECT_NE(s->block->flags & BLOCK_READ_OUTSTANDING, 0);
}

TEST_F(RequestTest, ReadTriggerEdgeCases) {
  struct Case {
    const char* what;
    uint16_t value;
    uint32_t hold;
    bool known;
    std::size_t messages;
    uint8_t flags_set;
  } cases[] = {
      {"trigger back to 0", 0, 0, true, 0, 0},
      {"read hold set", 1, 1, true, 0, 0},
      {"peer not known yet: deferred", 1, 0, false, 0, BLOCK_READ_DEFERRED},
      {"any non-zero value", 0x0100, 0, true, 1, BLOCK_READ_OUTSTANDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0}});
    if (c.known) learn(s, 2, 0, 1);
    s->block->read_hold_state = c.hold;
    request_block_read(station_user_word(s), word_value(c.value));
    EXPECT_EQ(queued(s), c.messages);
    EXPECT_EQ(s->block->flags & (BLOCK_READ_DEFERRED | BLOCK_READ_OUTSTANDING), c.flags_set);
  }
}

TEST_F(RequestTest, APeerOnTheOwnNodeIsSignalledThroughTheStationMailboxTag) {
  Station* s = known_station({{TAG_ANALOG, WORD, 0}});
  station_row(s->index)->peer_node = OWN_NODE;
  const TagRef mailbox = station_row(s->index)->mailbox;
  int32_t position = 0;
  TaskValue seen{};
  MV_CHREAD(peer, &mailbox, 1, &position, &seen);  // nothing pending for the peer before
  start_block_read(s);
  EXPECT_EQ(queued(s), 0u);
  EXPECT_EQ(MV_CHREAD(peer, &mailbox, 1, &position, &seen), 0);  // the forced write
  EXPECT_NE(s->block->flags & BLOCK_READ_OUTSTANDING, 0);
}

TEST_F(RequestTest, AReadRequestNotSentIsReportedAndNotOutstanding) {
  struct Case {
    const char* what;
    uint8_t peer_node;
    const char* operation;
  } cases[] = {{"message refused", testing::PEER_NODE, "MV_WRITE_MBX"},
               {"signal refused", OWN_NODE, "MV_F_WRITE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = known_station({{TAG_ANALOG, WORD, 0}});
    station_row(s->index)->peer_node = c.peer_node;
    mvk_fail_next(c.operation, 1, 13);
    start_block_read(s);
    EXPECT_EQ(message(), "IMX_DS_TRIGGER");
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(s->block->flags & BLOCK_READ_OUTSTANDING, 0);
    EXPECT_EQ(number(s->block->status_tag), 0);  // no completion for a read not sent
  }
}

// ---- Block write ----------------------------------------------------------------------------

// 12 bits from address 100 (learnt start 13, no multiple of 8): count 12, two payload bytes,
// length 10; the item at 109 is bit 1 of payload byte 1, as 109 is bit 9 of the block.
TEST_F(RequestTest, BlockWriteOfTwelveBits) {
  std::vector<testing::ItemSpec> items;
  for (uint16_t a = 100; a < 112; ++a) items.push_back({TAG_DIGITAL, BIT, a});
  Station* s = known_station(items, 1, BLOCK_READ_ENABLED | BLOCK_WRITE_TRIGGER, 0, 13);
  set_item(s, 0, 1);  // address 100
  set_item(s, 9, 1);  // address 109
  request_block_write(station_user_word(s), word_value(1));
  ASSERT_EQ(queued(s), 1u);
  const Taken t = peer_take(s);
  EXPECT_EQ(t.envelope.type_word & 0x0F, WRITE_REQUEST);
  const Bytes expected = {
      0x03, 0x02,  // flags 0x0203: format 3, LSB first, size class 0
      0x0C, 0x00,  // count 12
      0x64, 0x00,  // start 100
      0x00, 0x0C,  // descriptor 0x0C00: none
      0x01,        // bit 0: address 100
      0x02,        // bit 9: address 109
  };
  EXPECT_EQ(t.data, expected);
}

// Addressing 0: item addresses count from the learnt start 40; items at 2 and 5 give start 42,
// count 4, and the item at 5 at element offset 3.
TEST_F(RequestTest, BlockWriteWithRelativeAddresses) {
  Station* s = known_station({{TAG_ANALOG, WORD, 2}, {TAG_ANALOG, WORD, 5}}, 0,
                             BLOCK_READ_ENABLED | BLOCK_WRITE_TRIGGER, 2, 40);
  set_item(s, 0, 0x1111);
  set_item(s, 1, 0x2233);
  start_block_write(s);
  const Taken t = peer_take(s);
  const Bytes expected = {
      0x03, 0x22,                          // flags 0x2203: size class 2, LSB first, format 3
      0x04, 0x00,                          // count 4
      0x2A, 0x00,                          // start 42
      0x00, 0x0C,                          // no descriptor
      0x11, 0x11,                          // element 0 (address 2): 0x1111
      0x00, 0x00, 0x00, 0x00, 0x33, 0x22,  // element 3 (address 5): 0x2233, little-endian
  };
  EXPECT_EQ(t.data, expected);
}

TEST_F(RequestTest, BlockWriteEdgeCases) {
  struct Case {
    const char* what;
    uint16_t value;
    uint32_t hold;
    bool known;
    std::size_t messages;
    uint8_t deferred;
  } cases[] = {
      {"trigger back to 0", 0, 0, true, 0, 0},
      {"write hold set", 1, 1, true, 0, 0},
      {"peer not known yet: deferred", 1, 0, false, 0, BLOCK_WRITE_DEFERRED},
      {"sent", 1, 0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0}});
    if (c.known) learn(s, 2, 0, 1);
    s->block->write_hold_state = c.hold;
    request_block_write(station_user_word(s), word_value(c.value));
    EXPECT_EQ(queued(s), c.messages);
    EXPECT_EQ(s->block->flags & BLOCK_WRITE_DEFERRED, c.deferred);
  }
}

// Every failure row of a block write: its status message and the completion value written.
TEST_F(RequestTest, BlockWriteFailures) {
  struct Case {
    const char* what;
    const char* operation;  // kernel operation that fails with 13, or null
    int queued_before;
    const char* key;
    double status_value;  // -1: no completion written
  } cases[] = {
      {"mailbox count fails", "MV_COUNT_MBX", 0, "MV_COUNT_MBX", 413},
      {"destination holds max_queued", nullptr, 4, "MAX_MSG", 469},
      {"reading the items fails", "MV_READ", 0, "MV_READ", 413},
      {"sending fails", "MV_WRITE_MBX", 0, "IMX_SEND", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = known_station({{TAG_ANALOG, WORD, 0}});
    s->block->max_queued = 4;
    fill_destination(s, c.queued_before);
    ASSERT_EQ(mvk_write_number(s->block->status_tag, -1), 0);
    if (c.operation != nullptr) mvk_fail_next(c.operation, 1, 13);
    start_block_write(s);
    EXPECT_EQ(message(), c.key);
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(number(s->block->status_tag), c.status_value);
    EXPECT_EQ(queued(s), static_cast<std::size_t>(c.queued_before));
  }
}

TEST_F(RequestTest, MaxQueuedCountsTheMessagesAlreadyWaiting) {
  Station* s = known_station({{TAG_ANALOG, WORD, 0}});
  s->block->max_queued = 4;
  fill_destination(s, 3);
  start_block_write(s);
  EXPECT_EQ(queued(s), 4u);  // with 3 waiting it is sent
  EXPECT_EQ(message(), "");
}

// A block whose elements pass the 4112 payload bytes is refused whole: nothing is built past
// the buffer, nothing is sent, the status says so and the completion carries 56.
TEST_F(RequestTest, BlockWritesThatDoNotFitTheBufferAreRefused) {
  struct Case {
    const char* what;
    unsigned size;
    uint16_t last_address;  // items at 0 and here: addr_span = last + 1
    bool sent;
    uint16_t length;
  } cases[] = {
      {"1028 longs: 4112 bytes", 4, 1027, true, 4120},
      {"1029 longs", 4, 1028, false, 0},
      {"514 doubles", 8, 513, true, 4120},
      {"32896 bits, spare byte dropped", 0, 32895, true, 4120},
      {"32897 bits", 0, 32896, false, 0},
      {"2056 elements of 8 bytes", 8, 2055, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const int kind = c.size == 0 ? TAG_DIGITAL : TAG_LONG;
    const uint16_t code = c.size == 0 ? BIT : LONG;
    Station* s = known_station({{kind, code, 0}, {kind, code, c.last_address}}, 1,
                               BLOCK_READ_ENABLED, c.size);
    set_item(s, 1, 1);
    start_block_write(s);
    ASSERT_EQ(queued(s), c.sent ? 1u : 0u);
    // The byte past the buffer's end is not ours; the fill of the bytes beside it shows that
    // nothing was cleared or written beyond the payload.
    if (c.sent) {
      const Taken t = peer_take(s);
      EXPECT_EQ(t.data.size(), c.length);
      EXPECT_EQ(message(), "");
    } else {
      EXPECT_EQ(message(), "IMX_BLOCK_SIZE");
      EXPECT_EQ(number(s->block->status_tag), 56);
      EXPECT_EQ(g_records.message_buffer[PAYLOAD_OFFSET], testing::FILL);
    }
  }
}

// ---- Single-item writes ---------------------------------------------------------------------

// Descriptors and payloads of single-item writes for write modes 1 and 2 across element sizes.
TEST_F(RequestTest, SingleItemWriteDescriptorsAndPayloads) {
  struct Case {
    const char* what;
    uint8_t mode;  // BLOCK_WRITE_MODE1 or BLOCK_WRITE_MODE2
    unsigned size;
    bool origin1;
    int kind;
    uint16_t code;
    uint16_t bit_or_length;
    double value;
    Bytes expected;  // the whole data block
  } cases[] = {
      {"mode 1, WORD to bytes",
       BLOCK_WRITE_MODE1,
       1,
       false,
       TAG_ANALOG,
       WORD,
       0,
       0x1234,
       {0x03, 0x12, 0x02, 0x00, 0x07, 0x00, 0x00, 0x0C, 0x34, 0x12}},  // count 2, no descriptor
      {"mode 1, WORD to words",
       BLOCK_WRITE_MODE1,
       2,
       false,
       TAG_ANALOG,
       WORD,
       0,
       0x1234,
       {0x03, 0x22, 0x01, 0x00, 0x07, 0x00, 0x00, 0x0C, 0x34, 0x12}},  // 0x600 not below 0x600
      {"mode 1, WORD to longs: typed",
       BLOCK_WRITE_MODE1,
       4,
       false,
       TAG_ANALOG,
       WORD,
       0,
       -2,
       {0x03, 0x42, 0x01, 0x00, 0x07, 0x00, 0x00, 0x06, 0xFE, 0xFF, 0xFF, 0xFF}},  // -2 as s32
      {"mode 1, LONG to longs",
       BLOCK_WRITE_MODE1,
       4,
       false,
       TAG_LONG,
       LONG,
       0,
       0x12345678,
       {0x03, 0x42, 0x01, 0x00, 0x07, 0x00, 0x00, 0x0C, 0x78, 0x56, 0x34, 0x12}},
      // 305419896 as a double: 0x41B2345678000000.
      {"mode 1, LONG to doubles: typed",
       BLOCK_WRITE_MODE1,
       8,
       false,
       TAG_LONG,
       LONG,
       0,
       0x12345678,
       {0x03, 0x82, 0x01, 0x00, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0xB2,
        0x41}},
      // 0x0B00 is not below the largest limit: never a typed value. 1.5 = 0x3FF8000000000000.
      {"mode 1, REAL64 to doubles",
       BLOCK_WRITE_MODE1,
       8,
       false,
       TAG_REAL,
       REAL64,
       0,
       1.5,
       {0x03, 0x82, 0x01, 0x00, 0x07, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      // Bit 3 with origin 1: descriptor 0x103 less the origin, typed as a 16-bit 1.
      {"mode 1, BIT to words, origin 1",
       BLOCK_WRITE_MODE1,
       2,
       true,
       TAG_DIGITAL,
       BIT,
       3,
       1,
       {0x03, 0x2A, 0x01, 0x00, 0x07, 0x00, 0x02, 0x01, 0x01, 0x00}},
      // A bit-addressed peer: one bit, the block starting at the item's own address.
      {"mode 1, BIT to bits",
       BLOCK_WRITE_MODE1,
       0,
       false,
       TAG_DIGITAL,
       BIT,
       0,
       1,
       {0x03, 0x02, 0x01, 0x00, 0x07, 0x00, 0x00, 0x0C, 0x01}},
      {"mode 2, WORD to words",
       BLOCK_WRITE_MODE2,
       2,
       false,
       TAG_ANALOG,
       WORD,
       0,
       0x1234,
       {0x13, 0x22, 0x01, 0x00, 0x07, 0x00, 0x00, 0x06, 0x34, 0x12}},  // block format, 0x600
      {"mode 2, LONG to bytes",
       BLOCK_WRITE_MODE2,
       1,
       false,
       TAG_LONG,
       LONG,
       0,
       0x12345678,
       {0x13, 0x12, 0x04, 0x00, 0x07, 0x00, 0x00, 0x08, 0x78, 0x56, 0x34, 0x12}},
      // Bit 5 with origin 1 on a word: n = 4, mask 0x0010; descriptor 0x105 - 1.
      {"mode 2, BIT to words, origin 1",
       BLOCK_WRITE_MODE2,
       2,
       true,
       TAG_DIGITAL,
       BIT,
       5,
       1,
       {0x13, 0x2A, 0x01, 0x00, 0x07, 0x00, 0x04, 0x01, 0x10, 0x00}},
      // A bit number whose descriptor (0x06FF) passes the words' limit: no descriptor, and with
      // origin 1 not 0x0BFF either; bit 0x5FF lies outside the word, so the word stays 0.
      {"mode 1, BIT past the limit, origin 1",
       BLOCK_WRITE_MODE1,
       2,
       true,
       TAG_DIGITAL,
       BIT,
       0x5FF,
       1,
       {0x03, 0x2A, 0x01, 0x00, 0x07, 0x00, 0x00, 0x0C, 0x00, 0x00}},
      // A 4-byte value on words: 2 elements.
      {"mode 2, REAL32 to words",
       BLOCK_WRITE_MODE2,
       2,
       false,
       TAG_REAL,
       REAL32,
       0,
       1.0,
       {0x13, 0x22, 0x02, 0x00, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x80, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{c.kind, c.code, 7, c.bit_or_length}}, 1,
                                    BLOCK_READ_ENABLED | c.mode);
    s->block->status_tag = define("PLC1_STATUS", TAG_ANALOG);
    learn(s, c.size, 0, 8, false, true, c.origin1);
    EXPECT_EQ(request_item_write(item_user_word(s, 0), value_of(c.kind, c.value)), 0);
    ASSERT_EQ(queued(s), 1u);
    const Taken t = peer_take(s);
    EXPECT_EQ(t.envelope.type_word & 0x0F, WRITE_REQUEST);
    EXPECT_EQ(t.data, c.expected);
    EXPECT_EQ(message(), "");
  }
}

TEST_F(RequestTest, SingleItemWriteCountsByCodeAndStartByAddressing) {
  struct Case {
    uint16_t code;
    uint16_t bit_or_length;
    unsigned size;
    uint16_t addressing;
    uint16_t count, start;
  } cases[] = {
      {BYTE_HI, 0, 1, 1, 1, 7}, {WORD, 0, 1, 1, 2, 7},   {LONG, 0, 2, 1, 2, 7},
      {REAL64, 0, 2, 1, 4, 7},  {REAL64, 0, 8, 1, 1, 7}, {SECS1970, 0, 1, 1, 4, 7},
      {TIM0, 6, 4, 1, 2, 7},    {TIM0, 6, 2, 1, 3, 7},   {WORD, 0, 0, 1, 1, 7},
      {WORD, 0, 2, 0, 1, 47},  // relative: learnt start 40 + 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " size " << c.size);
    TearDown();
    SetUp();
    Station* s = station_with_items("PLC1", {{TAG_LONG, c.code, 7, c.bit_or_length}}, c.addressing,
                                    BLOCK_WRITE_MODE2);
    learn(s, c.size, 40, 8);
    request_item_write(item_user_word(s, 0), value_of(TAG_LONG, 1));
    ASSERT_EQ(queued(s), 1u);
    const Taken t = peer_take(s);
    EXPECT_EQ(get_header_count(t.data.data()), c.count);
    EXPECT_EQ(get_header_start(t.data.data()), c.start);
  }
}

// Every refusal of a single-item write: its status message, the completion value where one is
// written, and nothing sent.
TEST_F(RequestTest, SingleItemWriteRefusals) {
  struct Case {
    const char* what;
    int kind;
    uint16_t code;
    uint16_t bit_or_length;
    unsigned size;
    bool known;
    uint32_t hold;
    const char* operation;
    int queued_before;
    const char* key;  // "": nothing posted
    double status_value;
    int result;
  } cases[] = {
      {"peer not known: dropped", TAG_ANALOG, WORD, 0, 2, false, 0, nullptr, 0, "", -1, 0},
      {"write hold set", TAG_ANALOG, WORD, 0, 2, true, 1, nullptr, 0, "", -1, 0},
      {"mailbox count fails", TAG_ANALOG, WORD, 0, 2, true, 0, "MV_COUNT_MBX", 0, "MV_COUNT_MBX",
       413, 0},
      {"destination full", TAG_ANALOG, WORD, 0, 2, true, 0, nullptr, 4, "MAX_MSG", 469, 0},
      {"message tag", TAG_MESSAGE, TEXT, 5, 2, true, 0, nullptr, 0, "EX_MSG", -1, 0},
      {"FIX14 cannot go alone", TAG_REAL, FIX14, 0, 2, true, 0, nullptr, 0, "EW_CONV", -1, 0},
      {"BCD8 cannot go alone", TAG_LONG, BCD8, 0, 2, true, 0, nullptr, 0, "EW_CONV", -1, 0},
      // Mode 1: BYTE_LO's descriptor 0x400 fits 4-byte elements, but no typed byte exists.
      {"no typed value", TAG_ANALOG, BYTE_LO, 0, 4, true, 0, nullptr, 0, "EX_CONVERT", -1, 0},
      {"a time record longer than the buffer", TAG_LONG, TIM0, 5000, 1, true, 0, nullptr, 0,
       "IMX_BLOCK_SIZE", 56, 0},
      // Posted, but no end of the change cycle: the callback gives 0.
      {"sending fails", TAG_ANALOG, WORD, 0, 2, true, 0, "MV_WRITE_MBX", 0, "IMX_SEND", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Station* s =
        station_with_items("PLC1", {{c.kind, c.code, 7, c.bit_or_length}}, 1, BLOCK_WRITE_MODE1);
    s->block->status_tag = define("PLC1_STATUS", TAG_ANALOG);
    ASSERT_EQ(mvk_write_number(s->block->status_tag, -1), 0);
    if (c.known) learn(s, c.size, 0, 8);
    s->block->max_queued = 4;
    s->block->write_hold_state = c.hold;
    fill_destination(s, c.queued_before);
    if (c.operation != nullptr) mvk_fail_next(c.operation, 1, 13);
    EXPECT_EQ(request_item_write(item_user_word(s, 0), value_of(TAG_ANALOG, 1)), c.result);
    EXPECT_EQ(message(), c.key);
    EXPECT_EQ(number(s->block->status_tag), c.status_value);
    EXPECT_EQ(queued(s), static_cast<std::size_t>(c.queued_before));
  }
}

// A block write triggered before the peer is known waits for its QUERY_REPLY and then goes
// out with the geometry it brought; a single-item write before that is not kept.
TEST_F(RequestTest, ADeferredBlockWriteGoesOutWithTheQueryReply) {
  Station* s = station_with_items("PLC1", {{TAG_ANALOG, WORD, 10}, {TAG_ANALOG, WORD, 11}}, 1,
                                  BLOCK_READ_ENABLED | BLOCK_WRITE_TRIGGER | BLOCK_WRITE_MODE2);
  s->on_message = handle_station_message;
  set_item(s, 0, 0x0102);
  set_item(s, 1, 0x0304);
  start_block_write(s);
  EXPECT_EQ(request_item_write(item_user_word(s, 0), value_of(TAG_ANALOG, 5)), 0);
  EXPECT_EQ(queued(s), 0u);
  EXPECT_NE(s->block->flags & BLOCK_WRITE_DEFERRED, 0);
  // The peer's QUERY_REPLY from the own node: words, LSB first, 20 elements from 10.
  testing::PeerMessage reply;
  reply.type_word = testing::type_word(QUERY_REPLY, OWN_NODE);
  reply.mailbox = station_row(s->index)->mailbox;
  reply.data = testing::header_bytes(0x2203, 20, 10);
  reply.data.insert(reply.data.end(), {'P', 'L', 'C', '1'});
  ASSERT_EQ(peer_send(reply), 0);
  EXPECT_EQ(on_mailbox_change(0, TaskValue{}), 0);
  EXPECT_EQ(s->block->flags & BLOCK_WRITE_DEFERRED, 0);
  ASSERT_EQ(queued(s), 1u);
  const Taken t = peer_take(s);
  const Bytes expected = {
      0x03, 0x22,  // flags 0x2203: words, LSB first, format 3, block format clear
      0x02, 0x00,  // count 2: addr_span
      0x0A, 0x00,  // start 10: addr_min
      0x00, 0x0C,  // no descriptor
      0x02, 0x01,  // 0x0102
      0x04, 0x03,  // 0x0304
  };
  EXPECT_EQ(t.data, expected);
}

TEST_F(RequestTest, UserWordsThatNameNothingDoNothing) {
  EXPECT_EQ(request_block_read(999, word_value(1)), 0);
  EXPECT_EQ(request_block_write(0, word_value(1)), 0);  // entry 0 has no block
  Station* s = known_station({{TAG_ANALOG, WORD, 0}});
  EXPECT_EQ(request_item_write(item_user_word(s, 5), word_value(1)), 0);
  EXPECT_EQ(queued(s), 0u);
}

}  // namespace
}  // namespace sb
