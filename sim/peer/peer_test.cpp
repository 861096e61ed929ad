#include "sim/peer/peer.h"

#include <gtest/gtest.h>

#include <vector>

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
  const int clock[6] = {26, 12, 18, 19, 30, 5};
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

  // A block that passes the memory's end is cut there.
  const Bytes tail = {0x03, 0x00, 0x03, 0x00, 0x13, 0x00, 0x00, 0x0C, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(answer(&peer, request(4, 14), tail).answered, 1);
  EXPECT_EQ(peer.memory, (Bytes{0, 0, 0, 0, 0x34, 0x12, 1, 2}));

  // A start outside the block: WRITE_ERROR 70, count 2, error word and a zero word.
  const Bytes outside = {0x03, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x0C, 9, 9};
  const Answer e = answer(&peer, request(4, 10), outside);
  ASSERT_EQ(e.answered, 1);
  EXPECT_EQ(e.data, (Bytes{0x03, 0x22, 0x02, 0x00, 0x14, 0x00, 0x00, 0x0C, 70, 0, 0, 0}));
  EXPECT_EQ(e.envelope.type_word, 0x030D);
  EXPECT_EQ(peer.memory, (Bytes{0, 0, 0, 0, 0x34, 0x12, 1, 2}));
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

}  // namespace
}  // namespace sb::sim
