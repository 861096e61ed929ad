#include "sim/peer/peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

using Bytes = std::vector<unsigned char>;

PeerConfig word_peer() {
  PeerConfig c;
  c.task_name = "PEER_PLC";
  c.mailbox = {5, 1};
  c.reply_mailbox = {5, 0};
  c.node = 3;
  c.geometry.element_size = 2;
  c.geometry.lsb_first = true;
  c.geometry.start = 0x10;
  c.geometry.count = 4;
  return c;
}

MailboxEnvelope request(uint16_t type, uint16_t length) {
  MailboxEnvelope e{};
  e.length = length;
  e.type_word = type;       // from node 0
  e.request_node = 0x4400;  // high byte carried, low byte the requester's node 0
  e.mailbox = {5, 4};
  e.sender = 7;
  return e;
}

void tick(Peer* peer) {
  const PeerTime clock{2026, 12, 18, 19, 30, 5, 5};
  peer_memory_tick(peer->config.geometry, 0.25, clock, &peer->config.values, &peer->memory);
}

struct Answer {
  int answered;
  MailboxEnvelope envelope;
  Bytes data;
};

Answer answer(Peer* peer, const MailboxEnvelope& e, const Bytes& data) {
  Answer a{};
  a.data = Bytes(3, 0x42);  // sentinel: must be replaced, never appended to
  a.answered = peer_answer(peer, e, data.data(), data.size(), &a.envelope, &a.data);
  return a;
}

TEST(Peer, AnswersAQueryWithItsGeometryAndTheName) {
  Peer peer;
  peer_init(&peer, word_peer());
  peer.task_id = 2;
  // QUERY for "ST_PLC": format 3, count 6 (the name's length), start 0, descriptor 0.
  const Bytes query = {0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
                       0x00, 'S',  'T',  '_',  'P',  'L',  'C'};
  const Answer a = answer(&peer, request(0, 14), query);
  ASSERT_EQ(a.answered, 1);
  // flags 0x2203: format 3, lsb_first (bit 9), size class 2; count 4, start 0x10, no descriptor.
  EXPECT_EQ(a.data,
            (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 'S', 'T', '_', 'P', 'L', 'C'}));
  EXPECT_EQ(a.envelope.length, 14);            // 8 + the name's length
  EXPECT_EQ(a.envelope.type_word, 0x0301);     // QUERY_REPLY from node 3
  EXPECT_EQ(a.envelope.request_node, 0x4400);  // carried
  EXPECT_EQ(a.envelope.mailbox.table, 5);
  EXPECT_EQ(a.envelope.mailbox.index, 4);  // the station's mailbox, as received
  EXPECT_EQ(a.envelope.sender, 2);
  EXPECT_EQ(a.envelope.reserved_a, 0xFFFF);
  EXPECT_EQ(a.envelope.data, nullptr);
}

TEST(Peer, ReadsNamesOnlyWithinTheBytesReceived) {
  Peer peer;
  peer_init(&peer, word_peer());
  const struct {
    uint16_t count;    // the query's claimed name length
    uint16_t length;   // the envelope's length
    std::size_t held;  // bytes actually there
    std::size_t name;  // name bytes answered
  } cases[] = {
      {40, 11, 11, 3},  // count beyond the message: cut at the bytes received
      {2, 11, 11, 2},   // count below: only count bytes
      {6, 14, 10, 2},   // envelope longer than the data held: cut at the data
  };
  for (const auto& c : cases) {
    Bytes query(c.held, 'N');
    query[0] = 3;
    query[1] = 0;
    query[2] = static_cast<unsigned char>(c.count);
    query[3] = 0;
    for (int i = 4; i < 8; ++i) query[i] = 0;
    const Answer a = answer(&peer, request(0, c.length), query);
    ASSERT_EQ(a.answered, 1);
    EXPECT_EQ(a.data.size(), 8 + c.name) << c.count;
    EXPECT_EQ(a.envelope.length, 8 + c.name);
  }
  // Shorter than the header: taken and not answered.
  EXPECT_EQ(answer(&peer, request(0, 7), Bytes(7, 0)).answered, 0);
  EXPECT_EQ(answer(&peer, request(2, 8), Bytes{}).answered, 0);
}

TEST(Peer, ReadRepliesCarryTheDeviceMemory) {
  Peer peer;
  peer_init(&peer, word_peer());
  tick(&peer);  // no generators: every element counts up
  tick(&peer);
  const Answer a = answer(&peer, request(2, 8), Bytes{0x03, 0, 0, 0, 0x10, 0, 0x00, 0x0C});
  ASSERT_EQ(a.answered, 1);
  // READ_REPLY: 4 words of value 2, little-endian; length 8 + 2 * 4.
  EXPECT_EQ(a.data,
            (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 2, 0, 2, 0, 2, 0, 2, 0}));
  EXPECT_EQ(a.envelope.length, 16);
  EXPECT_EQ(a.envelope.type_word, 0x0303);

  // Bit-addressed, 16 bits: 16 / 8 + 1 = 3 bytes, length 11 as the length rule has it.
  PeerConfig bits = word_peer();
  bits.geometry.element_size = 0;
  bits.geometry.count = 16;
  bits.geometry.swap = true;
  bits.geometry.start = 0;
  Peer bit_peer;
  peer_init(&bit_peer, bits);
  const Answer b = answer(&bit_peer, request(2, 8), Bytes(8, 0));
  EXPECT_EQ(b.data,
            (Bytes{0x03, 0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x0C, 0, 0, 0}));  // swap,
                                                                                // lsb, class 0
  EXPECT_EQ(b.envelope.length, 11);
}

TEST(Peer, WritesStoreElementsAndAnswer) {
  Peer peer;
  peer_init(&peer, word_peer());
  // WRITE_REQUEST of one word 0x1234 at address 0x12 (byte 4 of the memory), count 1.
  const Bytes write = {0x03, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x0C, 0x34, 0x12};
  const Answer a = answer(&peer, request(4, 10), write);
  ASSERT_EQ(a.answered, 1);
  EXPECT_EQ(peer.memory, (Bytes{0, 0, 0, 0, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(a.data, (Bytes{0x03, 0x22, 0x01, 0x00, 0x12, 0x00, 0x00, 0x0C}));
  EXPECT_EQ(a.envelope.type_word, 0x0305);  // WRITE_REPLY
  EXPECT_EQ(a.envelope.length, 8);

  // A start outside the block: WRITE_ERROR 70, count 2, error word and a zero word.
  const Bytes outside = {0x03, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x0C, 9, 9};
  const Answer e = answer(&peer, request(4, 10), outside);
  ASSERT_EQ(e.answered, 1);
  EXPECT_EQ(e.data, (Bytes{0x03, 0x22, 0x02, 0x00, 0x14, 0x00, 0x00, 0x0C, 70, 0, 0, 0}));
  EXPECT_EQ(e.envelope.type_word, 0x030D);
  EXPECT_EQ(peer.memory, (Bytes{0, 0, 0, 0, 0x34, 0x12, 0, 0}));
}

TEST(Peer, BlockWritesThatDoNotFitAreRefusedWhole) {
  // Words 0x10..0x13 and, bit-addressed, bits 0..15 (3 bytes); each memory zero before.
  const struct {
    const char* what;
    uint8_t element_size;
    uint16_t count, start;
    Bytes payload;
    uint16_t error;  // 0: stored, WRITE_REPLY
    Bytes memory;    // afterwards
  } cases[] = {
      {"the last two words", 2, 2, 0x12, {1, 2, 3, 4}, 0, {0, 0, 0, 0, 1, 2, 3, 4}},
      {"one word past the end", 2, 2, 0x13, {1, 2, 3, 4}, 70, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"three words from 0x13", 2, 3, 0x13, {1, 2, 3, 4, 5, 6}, 70, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"count 0", 2, 0, 0x10, {}, 70, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a payload one byte short", 2, 2, 0x10, {1, 2, 3}, 71, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"bits 14 and 15", 0, 2, 14, {0xC0}, 0, {0, 0xC0, 0}},
      {"bits 15 and 16", 0, 2, 15, {0x80}, 70, {0, 0, 0}},
      {"ten bits in one byte", 0, 10, 0, {0xFF}, 71, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeerConfig config = word_peer();
    config.geometry.element_size = c.element_size;
    if (c.element_size == 0) {
      config.geometry.start = 0;
      config.geometry.count = 16;
    }
    Peer peer;
    peer_init(&peer, config);
    Bytes write = {0x13, 0x00, static_cast<unsigned char>(c.count), 0x00,
                   static_cast<unsigned char>(c.start), 0x00, 0x00, 0x0C};
    write.insert(write.end(), c.payload.begin(), c.payload.end());
    const Answer a = answer(&peer, request(4, static_cast<uint16_t>(write.size())), write);
    ASSERT_EQ(a.answered, 1);
    EXPECT_EQ(a.envelope.type_word & 0x0F, c.error == 0 ? PEER_WRITE_REPLY : PEER_WRITE_ERROR);
    if (c.error != 0) {
      ASSERT_EQ(a.data.size(), 12u);
      EXPECT_EQ(get_le16(a.data.data() + 8), c.error);
    } else {
      EXPECT_EQ(get_le16(a.data.data() + 2), c.count) << "the count stored";
    }
    EXPECT_EQ(peer.memory, c.memory);
  }
}

TEST(Peer, GeneratorsWriteTheirEncodingsInTheDevicesByteOrder) {
  PeerConfig c = word_peer();
  c.geometry.start = 0;
  c.geometry.count = 8;
  c.geometry.swap = true;  // most significant byte first
  auto value = [](uint16_t address, PeerGenerator g, PeerEncoding e, double start, double step) {
    PeerValue v;
    v.address = address;
    v.generator = g;
    v.encoding = e;
    v.start = start;
    v.step = step;
    return v;
  };
  c.values = {value(0, PeerGenerator::RAMP, PeerEncoding::INT16, 0x0100, 1),
              value(1, PeerGenerator::RAMP, PeerEncoding::FLOAT32, 1.0, 1.0),  // 2.0f: 0x40000000
              value(3, PeerGenerator::TEXT, PeerEncoding::TEXT, 0, 0),
              value(4, PeerGenerator::COUNTER, PeerEncoding::BCD16, 1233, 1),  // 1234: 0x1234
              value(7, PeerGenerator::RAMP, PeerEncoding::INT32, 0, 1)};       // cut at the end
  c.values[2].text = "AB";
  Peer peer;
  peer_init(&peer, c);
  tick(&peer);
  EXPECT_EQ(peer.memory, (Bytes{0x01, 0x01, 0x40, 0x00, 0x00, 0x00, 'A', 'B', 0x12, 0x34, 0, 0,
                                0, 0, 0x00, 0x00}));
}

TEST(Peer, TypedWritesStoreTheValueAsTheDescriptorSays) {
  // Word device, most significant byte first, bits from the least significant; element 0x11
  // holds 0x8001 before each write (bytes 0x80 0x01).
  PeerConfig c = word_peer();
  c.geometry.swap = true;
  const struct {
    uint16_t descriptor;
    Bytes value;   // the typed value: a little-endian 16-bit integer (element size 2)
    Bytes stored;  // element 0x11 afterwards
  } cases[] = {
      {0x0101, {0x01, 0x00}, {0x80, 0x03}},  // bit 1 set
      {0x0100, {0x00, 0x00}, {0x80, 0x00}},  // bit 0 cleared
      {0x010F, {0x00, 0x00}, {0x00, 0x01}},  // bit 15 cleared
      {0x0110, {0x01, 0x00}, {0x80, 0x01}},  // bit 16 is outside a word: nothing changes
      {0x0400, {0x34, 0x12}, {0x80, 0x34}},  // the low byte: 0x34
      {0x0408, {0x34, 0x12}, {0x34, 0x01}},  // the high byte
      {0x0000, {0x34, 0x12}, {0x12, 0x34}},  // the whole word (a DECADE code word)
  };
  for (const auto& k : cases) {
    Peer peer;
    peer_init(&peer, c);
    peer.memory[2] = 0x80;
    peer.memory[3] = 0x01;
    Bytes write = {0x03, 0x00, 0x01, 0x00, 0x11, 0x00, static_cast<unsigned char>(k.descriptor),
                   static_cast<unsigned char>(k.descriptor >> 8)};
    write.insert(write.end(), k.value.begin(), k.value.end());
    const Answer a = answer(&peer, request(4, static_cast<uint16_t>(write.size())), write);
    ASSERT_EQ(a.answered, 1);
    EXPECT_EQ(a.envelope.type_word & 0x0F, PEER_WRITE_REPLY) << k.descriptor;
    EXPECT_EQ(Bytes(peer.memory.begin() + 2, peer.memory.begin() + 4), k.stored) << k.descriptor;
    EXPECT_EQ(Bytes(peer.memory.begin(), peer.memory.begin() + 2), (Bytes{0, 0}));  // untouched
  }
  // A typed value on a long device: 32-bit little-endian -2 stored most significant first.
  PeerConfig longs = word_peer();
  longs.geometry.element_size = 4;
  longs.geometry.swap = true;
  Peer peer;
  peer_init(&peer, longs);
  const Bytes write = {0x03, 0, 1, 0, 0x10, 0, 0x00, 0x06, 0xFE, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(answer(&peer, request(4, 12), write).answered, 1);
  EXPECT_EQ(Bytes(peer.memory.begin(), peer.memory.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(Peer, BlockFormatWritesOfOneBitChangeOnlyThatBit) {
  Peer peer;
  peer_init(&peer, word_peer());  // lsb_first, unswapped
  peer.memory[0] = 0xF0;
  peer.memory[1] = 0x0F;  // element 0x10 = 0x0FF0
  // block_format (0x10 in the flags), descriptor 0x0102: bit 2; the element holds 0x0004.
  const Bytes set = {0x13, 0x00, 0x01, 0x00, 0x10, 0x00, 0x02, 0x01, 0x04, 0x00};
  ASSERT_EQ(answer(&peer, request(4, 10), set).answered, 1);
  EXPECT_EQ(Bytes(peer.memory.begin(), peer.memory.begin() + 2), (Bytes{0xF4, 0x0F}));
  // The same element without the bit clears bit 4 only.
  const Bytes clear = {0x13, 0x00, 0x01, 0x00, 0x10, 0x00, 0x04, 0x01, 0x00, 0x00};
  ASSERT_EQ(answer(&peer, request(4, 10), clear).answered, 1);
  EXPECT_EQ(Bytes(peer.memory.begin(), peer.memory.begin() + 2), (Bytes{0xE4, 0x0F}));
}

TEST(Peer, BitAddressedWritesMergeTheirBits) {
  PeerConfig c = word_peer();
  c.geometry.element_size = 0;
  c.geometry.start = 0;
  c.geometry.count = 16;
  Peer peer;
  peer_init(&peer, c);
  peer.memory = {0xFF, 0x00, 0x00};
  // Bits 6..9 (count 4): the payload holds bit x in byte (x - 6) / 8 at the position the block
  // gives it, (x - start) mod 8; so all four are in payload byte 0, at positions 6, 7, 0, 1.
  // 0x41: bits 6 and 8 set, 7 and 9 clear; payload byte 1 lies beyond them and is not read.
  const Bytes write = {0x03, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x0C, 0x41, 0xFF};
  ASSERT_EQ(answer(&peer, request(4, 10), write).answered, 1);
  // Byte 0: bit 6 stays, bit 7 cleared, bits 0..5 untouched; byte 1: bit 8 set, bit 9 clear.
  EXPECT_EQ(peer.memory, (Bytes{0x7F, 0x01, 0x00}));
}

TEST(Peer, TextsOnWordElementsHoldTheirFirstCharacterInTheMostSignificantByte) {
  PeerConfig c = word_peer();
  c.geometry.start = 0;
  PeerValue text;
  text.address = 1;
  text.generator = PeerGenerator::TEXT;
  text.encoding = PeerEncoding::TEXT;
  text.text = "ABC";
  c.values = {text};
  Peer unswapped;
  peer_init(&unswapped, c);
  EXPECT_EQ(unswapped.memory, (Bytes{0, 0, 'B', 'A', 0, 'C', 0, 0}));
  c.geometry.swap = true;
  Peer swapped;
  peer_init(&swapped, c);
  EXPECT_EQ(swapped.memory, (Bytes{0, 0, 'A', 'B', 'C', 0, 0, 0}));
}

TEST(Peer, WaveGeneratorsStayWithinTheirLevels) {
  PeerGeometry g;
  g.element_size = 2;
  g.count = 4;
  std::vector<PeerValue> values(3);
  values[0].generator = PeerGenerator::SQUARE;
  values[0].low = 3;
  values[0].high = 9;
  values[0].period_s = 4;
  values[1].address = 1;
  values[1].generator = PeerGenerator::SINE;
  values[1].start = 100;
  values[1].amplitude = 10;
  values[1].period_s = 4;
  values[2].address = 2;
  values[2].generator = PeerGenerator::RANDOM_WALK;
  values[2].start = 50;
  values[2].step = 5;
  values[2].low = 40;
  values[2].high = 60;
  std::vector<unsigned char> memory;
  peer_memory_init(g, 4112, &values, &memory);
  const PeerTime clock;
  const struct {
    double seconds;
    double square, sine;
  } at[] = {{1.0, 3, 110}, {2.0, 9, 100}, {3.0, 9, 90}};  // low for the first half period
  for (const auto& k : at) {
    peer_memory_tick(g, k.seconds, clock, &values, &memory);
    EXPECT_EQ(values[0].value, k.square) << k.seconds;
    EXPECT_NEAR(values[1].value, k.sine, 1e-9) << k.seconds;
  }
  for (int i = 0; i < 200; ++i) {
    peer_memory_tick(g, 1.0, clock, &values, &memory);
    ASSERT_GE(values[2].value, 40);
    ASSERT_LE(values[2].value, 60);
  }
  EXPECT_EQ(get_le16(memory.data() + 4), static_cast<uint16_t>(values[2].value));
}

// Faults change the reply byte for byte; the reply here is a READ_REPLY of 4 words of 0x0001.
struct FaultFixture {
  Peer peer;
  MailboxEnvelope reply{};
  Bytes data;
  FaultFixture(PeerFault fault) {
    peer_init(&peer, word_peer());
    peer.task_id = 2;
    tick(&peer);
    peer.config.faults = {fault};
    peer_block_message(peer, TagRef{5, 4}, PEER_READ_REPLY, &reply, &data);
  }
  std::vector<PeerOutgoing> apply(PeerScope scope) {
    return peer_apply_faults(&peer, scope, reply, data);
  }
};

TEST(PeerFaults, ChangeTheReplyAsEachFaultSays) {
  const Bytes plain = {0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 1, 0, 1, 0, 1, 0, 1, 0};
  const struct {
    PeerFaultKind kind;
    uint32_t number;
    Bytes data;          // what leaves
    uint16_t type_word;  // its envelope's type word
    uint16_t mailbox;    // its envelope's mailbox index
    std::size_t copies;
  } cases[] = {
      // READ_ERROR 77: count 2, size class 2, the number and a zero word.
      {PeerFaultKind::ERROR, 77, {0x03, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0C, 77, 0, 0, 0},
       0x030B, 4, 1},
      // Two payload bytes kept; the header still claims 4 elements.
      {PeerFaultKind::TRUNCATE, 2, {0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 1, 0}, 0x0303,
       4, 1},
      // Header words byte-swapped and the envelope's swapped bit set.
      {PeerFaultKind::SWAP_HEADER, 0,
       {0x22, 0x03, 0x00, 0x04, 0x00, 0x10, 0x0C, 0x00, 1, 0, 1, 0, 1, 0, 1, 0}, 0x0343, 4, 1},
      // The peer's own mailbox (5:1) instead of the station's (5:4).
      {PeerFaultKind::WRONG_MAILBOX, 0, plain, 0x0303, 1, 1},
      {PeerFaultKind::DUPLICATE, 0, plain, 0x0303, 4, 2},
      {PeerFaultKind::DROP, 0, {}, 0, 0, 0},
  };
  for (const auto& k : cases) {
    FaultFixture f(PeerFault{k.kind, PeerScope::READ, k.number, 0});
    const std::vector<PeerOutgoing> out = f.apply(PeerScope::READ);
    ASSERT_EQ(out.size(), k.copies) << static_cast<int>(k.kind);
    for (const PeerOutgoing& o : out) {
      EXPECT_EQ(o.data, k.data) << static_cast<int>(k.kind);
      EXPECT_EQ(o.envelope.length, k.data.size());
      EXPECT_EQ(o.envelope.type_word, k.type_word) << static_cast<int>(k.kind);
      EXPECT_EQ(o.envelope.mailbox.index, k.mailbox) << static_cast<int>(k.kind);
    }
    EXPECT_EQ(f.peer.config.faults.size(), 1u);  // times 0: until cleared
  }
}

TEST(PeerFaults, ApplyOnlyInTheirScopeAndForTheirNumberOfReplies) {
  FaultFixture f(PeerFault{PeerFaultKind::ERROR, PeerScope::WRITE, 9, 2});
  EXPECT_EQ(f.apply(PeerScope::READ)[0].envelope.type_word & 0x0F, PEER_READ_REPLY);
  EXPECT_EQ(f.apply(PeerScope::WRITE)[0].envelope.type_word & 0x0F, PEER_READ_ERROR);
  EXPECT_EQ(f.apply(PeerScope::WRITE)[0].envelope.type_word & 0x0F, PEER_READ_ERROR);
  EXPECT_TRUE(f.peer.config.faults.empty());  // used up after two
  EXPECT_EQ(f.apply(PeerScope::WRITE)[0].envelope.type_word & 0x0F, PEER_READ_REPLY);
}

TEST(PeerFaults, ADelayedReplyWaitsInThePeer) {
  FaultFixture f(PeerFault{PeerFaultKind::DELAY, PeerScope::ANY, 500, 0});
  EXPECT_TRUE(f.apply(PeerScope::READ).empty());
  ASSERT_EQ(f.peer.delayed.size(), 1u);
  EXPECT_GT(f.peer.delayed[0].due, std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(400));
  EXPECT_EQ(f.peer.delayed[0].data.size(), 16u);
}

TEST(Peer, ReceiveAndAnnouncedQueryRepliesCarryTheGeometry) {
  PeerConfig c = word_peer();
  c.stations = {{5, 4}};
  c.station_names = {"ST_A"};
  Peer peer;
  peer_init(&peer, c);
  peer.task_id = 2;
  MailboxEnvelope e{};
  Bytes data;
  peer_block_message(peer, TagRef{5, 4}, PEER_RECEIVE, &e, &data);
  EXPECT_EQ(e.type_word, 0x0307);  // RECEIVE from node 3
  EXPECT_EQ(e.request_node, 0);
  EXPECT_EQ(data, (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}));
  peer_query_reply(peer, 0, &e, &data);
  EXPECT_EQ(e.type_word, 0x0301);
  EXPECT_EQ(e.mailbox.index, 4);
  EXPECT_EQ(e.length, 12);  // 8 + "ST_A"
  EXPECT_EQ(data, (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 'S', 'T', '_', 'A'}));
}

// Against the kernel stand-in: messages in, replies out, and a read signalled on the own node.
TEST(Peer, ServesItsMailboxAndStationSignalsThroughTheKernel) {
  mvk_reset();
  TagRef own{}, peer_box{}, station{};
  ASSERT_EQ(mvk_define_tag("OWN", MAILBOX_TABLE, 1, &own), 0);
  ASSERT_EQ(mvk_define_tag("PEER", MAILBOX_TABLE, 1, &peer_box), 0);
  ASSERT_EQ(mvk_define_tag("ST", MAILBOX_TABLE, 1, &station), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "n", "d", "u");
  PeerConfig c = word_peer();
  c.mailbox = peer_box;
  c.reply_mailbox = own;
  c.stations = {station};
  c.station_names = {"ST"};
  Peer peer;
  peer_init(&peer, c);
  ASSERT_EQ(peer_register(&peer), 0);

  unsigned char query[] = {0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 'S', 'T'};
  MailboxEnvelope e = request(0, sizeof query);
  e.data = query;
  e.mailbox = station;
  ASSERT_EQ(MV_WRITE_MBX(task, task, peer_box, &e), 0);
  ASSERT_EQ(peer_serve(&peer), 1);
  EXPECT_TRUE(mvk_mailbox_messages(peer_box).empty());

  ASSERT_EQ(mvk_write_number(station, 1, true), 0);  // the task's read signal on the own node
  ASSERT_EQ(peer_serve(&peer), 1);
  EXPECT_EQ(peer_serve(&peer), 0);

  const std::vector<MvkMessage> replies = mvk_mailbox_messages(own);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].envelope.type_word & 0x0F, 1);
  EXPECT_EQ(replies[0].data, (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 'S', 'T'}));
  EXPECT_EQ(replies[1].envelope.type_word & 0x0F, 3);
  EXPECT_EQ(replies[1].envelope.mailbox.index, station.index);
  EXPECT_EQ(replies[1].data.size(), 16u);
  mvk_reset();
}


// RECEIVE on a change of the device memory, and a stalled peer whose mailbox fills up.
TEST(Peer, SendsReceiveDataWhenItsMemoryChangesAndStallsWhenItsMailboxIsFull) {
  mvk_reset();
  TagRef own{}, peer_box{}, station{};
  ASSERT_EQ(mvk_define_tag("OWN", MAILBOX_TABLE, 1, &own), 0);
  ASSERT_EQ(mvk_define_tag("PEER", MAILBOX_TABLE, 1, &peer_box), 0);
  ASSERT_EQ(mvk_define_tag("ST", MAILBOX_TABLE, 1, &station), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "n", "d", "u");
  PeerConfig c = word_peer();
  c.mailbox = peer_box;
  c.reply_mailbox = own;
  c.stations = {station};
  c.station_names = {"ST"};
  c.receive_to = {station};
  c.receive_on_change = true;
  PeerValue level;
  level.address = 0x10;
  level.generator = PeerGenerator::COUNTER;
  level.step = 0;  // stays: only a write changes the memory
  c.values = {level};
  Peer peer;
  peer_init(&peer, c);
  ASSERT_EQ(peer_register(&peer), 0);
  peer.tick_ms = 1;
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  peer_tick(&peer, later);
  EXPECT_EQ(peer_serve(&peer), 0);  // a tick that changed nothing sends nothing

  unsigned char write[] = {0x03, 0x00, 0x01, 0x00, 0x11, 0x00, 0x00, 0x0C, 0x07, 0x00};
  MailboxEnvelope e = request(4, sizeof write);
  e.data = write;
  e.mailbox = station;
  ASSERT_EQ(MV_WRITE_MBX(task, task, peer_box, &e), 0);
  EXPECT_EQ(peer_serve(&peer), 2);  // WRITE_REPLY, then RECEIVE of the changed memory
  std::vector<MvkMessage> out = mvk_mailbox_messages(own);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].envelope.type_word & 0x0F, PEER_WRITE_REPLY);
  EXPECT_EQ(out[1].envelope.type_word & 0x0F, PEER_RECEIVE);
  EXPECT_EQ(out[1].data, (Bytes{0x03, 0x22, 0x04, 0x00, 0x10, 0x00, 0x00, 0x0C, 0, 0, 7, 0, 0, 0,
                                0, 0}));
  EXPECT_EQ(peer_snapshot(peer).stations[0].receives, 1u);

  // Full: the mailbox takes one message, the peer takes none; cleared, it answers again.
  peer_add_fault(&peer, PeerFault{PeerFaultKind::MAILBOX_FULL, PeerScope::ANY, 1, 0});
  unsigned char read[] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C};
  MailboxEnvelope r = request(2, sizeof read);
  r.data = read;
  r.mailbox = station;
  ASSERT_EQ(MV_WRITE_MBX(task, task, peer_box, &r), 0);
  EXPECT_NE(MV_WRITE_MBX(task, task, peer_box, &r), 0);  // the second is refused
  EXPECT_EQ(MV_GET_ERRNO(task), 69);
  EXPECT_EQ(peer_serve(&peer), 0);
  EXPECT_EQ(mvk_mailbox_messages(peer_box).size(), 1u);
  peer_clear_faults(&peer);
  EXPECT_EQ(peer_serve(&peer), 1);  // the READ_REPLY
  EXPECT_TRUE(mvk_mailbox_messages(peer_box).empty());
  ASSERT_EQ(MV_WRITE_MBX(task, task, peer_box, &r), 0);
  ASSERT_EQ(MV_WRITE_MBX(task, task, peer_box, &r), 0);  // the limit is 1000 again
  mvk_reset();
}

}  // namespace
}  // namespace sb::sim
