#include "exchange/mailbox.h"
#include "runtime/tag_kind.h"

#include <array>
#include <cstring>

#include "exchange/exchange_test_support.h"
#include "exchange/message_layout.h"
#include "platform/mvkernel/kernel_test_support.h"

namespace sb {
namespace {

using testing::ExchangeHarness;
using testing::header_bytes;
using testing::le16;
using testing::OTHER_NODE;
using testing::OWN_NODE;
using testing::PeerMessage;
using testing::type_word;
using testing::word_at;

class MailboxTest : public ExchangeHarness {
 protected:
  void SetUp() override {
    ExchangeHarness::SetUp();
    station = add_station("PLC1");
    ASSERT_NE(station, nullptr);
    station_mailbox = station->envelope.mailbox;
  }

  // The peer's message, examined by the task as the pass does (position counted as held).
  void arrive(const PeerMessage& message) {
    ASSERT_EQ(peer_send(message), 0);
    ++g_exchange.held_count;
  }

  // A message of `size` bytes of the given type: a header of format 3, then bytes 1, 2, 3 ...
  PeerMessage block_message(unsigned msg_type, std::size_t size, uint16_t first_word = 0x2003) {
    PeerMessage message;
    message.type_word = type_word(msg_type, OWN_NODE);
    message.mailbox = station_mailbox;
    message.data = header_bytes(first_word, 2, 100);
    while (message.data.size() < size) {
      message.data.push_back(static_cast<unsigned char>(message.data.size() - 7));
    }
    message.data.resize(size);
    return message;
  }

  Station* station = nullptr;
  TagRef station_mailbox{};
};

// ---- prepare_envelope ------------------------------------------------------------------------

TEST_F(MailboxTest, PrepareWritesTheLearntGeometryAndKeepsDescriptorAndFreeBits) {
  station->start = 0x0102;
  station->count = 0x0304;
  station->size_class = 2;
  station->swap = 1;
  station->lsb_first = 0;
  station->flag10 = 3;  // only its lowest bit counts
  station->bit_origin1 = 1;
  station->envelope.type_word = 0x55B4;  // msg_type 4, bits 4, 5, 7 and 6 set, node 0x55
  station->envelope.mailbox = TagRef{9, 9};
  // An earlier message left flags 0xFFFF and descriptor 0xABCD in the buffer.
  const Bytes old = header_bytes(0xFFFF, 0, 0, 0xABCD);
  std::memcpy(g_records.message_buffer, old.data(), old.size());

  ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);

  EXPECT_EQ(station->envelope.data, g_records.message_buffer);
  EXPECT_EQ(station->envelope.capacity, MESSAGE_BUFFER_SIZE);
  EXPECT_EQ(station->envelope.length, 8);
  EXPECT_EQ(station->envelope.type_word, 0x01B4);  // bit 6 cleared, own node 1, type kept
  EXPECT_EQ(station->envelope.mailbox, station_mailbox);
  const unsigned char expected[10] = {
      0xF3, 0x2D,  // flags 0x2DF3: size class 2, bit origin 1, flag10, swap; bits 4-7 kept; format 3
      0x04, 0x03,  // count 0x0304
      0x02, 0x01,  // start 0x0102
      0xCD, 0xAB,  // descriptor untouched
      0x42, 0x42,  // payload not touched
  };
  EXPECT_EQ(std::memcmp(g_records.message_buffer, expected, sizeof expected), 0);
}

TEST_F(MailboxTest, PrepareWithABufferOfItsOwn) {
  std::array<unsigned char, 12> block;
  block.fill(0x42);
  ASSERT_EQ(prepare_envelope(station, block.data(), 10), 0);
  EXPECT_EQ(station->envelope.data, block.data());
  EXPECT_EQ(station->envelope.capacity, 10);
  EXPECT_EQ(block[0] & 0x0F, 3);
  EXPECT_EQ(block[8], 0x42);  // nothing beyond the header
}

TEST_F(MailboxTest, PrepareWithoutABlockChangesNothing) {
  station->default_buf = nullptr;
  station->envelope.length = 77;
  EXPECT_EQ(prepare_envelope(station, nullptr, 0), EXCH_E_NO_BUFFER);
  EXPECT_EQ(station->envelope.data, nullptr);
  EXPECT_EQ(station->envelope.length, 77);
  unsigned char tiny[7] = {};
  EXPECT_EQ(prepare_envelope(station, tiny, sizeof tiny), EXCH_E_NO_BUFFER);
  EXPECT_EQ(station->envelope.data, nullptr);
}

// ---- send_message ----------------------------------------------------------------------------

TEST_F(MailboxTest, SendSetsLengthRequestNodeAndCountByType) {
  struct Case {
    unsigned msg_type;
    uint16_t count;
    unsigned size_class;
    uint16_t length;        // as sent
    uint16_t sent_count;    // header count as sent
    uint16_t request_node;  // from 0x7700
  } cases[] = {
      {QUERY, 6, 0, 14, 6, 0x7701},             // a 6-character name, no terminator
      {QUERY_REPLY, 5, 2, 13, 40, 0x7700},      // length from the name, count the station's
      {READ_REQUEST, 99, 2, 8, 99, 0x7701},
      {WRITE_REPLY, 99, 2, 8, 99, 0x7700},
      {WRITE_REQUEST, 10, 2, 28, 10, 0x7701},
      {READ_REPLY, 16, 0, 11, 16, 0x7700},      // bits: 9 + 16 / 8
      {RECEIVE, 7, 0, 9, 7, 0x7700},            // bits: 9 + 7 / 8
      {READ_ERROR, 2, 2, 12, 2, 0x7700},
      {RECEIVE_ERROR, 3, 4, 20, 3, 0x7700},
      {READ_REPLY, 514, 8, 4120, 514, 0x7700},  // a full block
  };
  station->count = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg_type);
    ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);
    station->envelope.type_word = static_cast<uint16_t>(c.msg_type);
    station->envelope.request_node = 0x7700;
    put_header_count(g_records.message_buffer, c.count);
    put_header_field(g_records.message_buffer, HF_SIZE_CLASS, c.size_class);

    ASSERT_EQ(send_message(station), 0);

    std::vector<MvkMessage> inbox = peer_inbox();
    ASSERT_EQ(inbox.size(), 1u);
    const MvkMessage& sent = inbox[0];
    EXPECT_EQ(sent.envelope.length, c.length);
    EXPECT_EQ(sent.data.size(), c.length);
    EXPECT_EQ(word_at(sent.data, 2), c.sent_count);
    EXPECT_EQ(sent.envelope.request_node, c.request_node);
    EXPECT_EQ(sent.envelope.type_word, 0x0100 | c.msg_type);
    EXPECT_EQ(sent.envelope.reserved_a, 0xFFFF);
    EXPECT_EQ(sent.envelope.reserved_b, 0xFFFF);
    EXPECT_EQ(sent.envelope.sender, g_task.task_id);
    EXPECT_EQ(sent.envelope.mailbox, station_mailbox);
    EXPECT_EQ(station->envelope.data, g_records.message_buffer);  // kept for the caller
    MailboxEnvelope drop{};
    ASSERT_EQ(MV_READ_MBX(peer, peer, peer_mailbox, &drop, 0), 0);
  }
}

TEST_F(MailboxTest, TypesThatAreNeverSentAreRefusedWithoutAWrite) {
  // The kinds of both references are kept, as the loading leaves them.
  const TagRef references[] = {station_mailbox, station->dest_mailbox};
  take_tag_kinds(references, 2);
  for (unsigned msg_type : {6u, 8u, 10u, 12u, 14u}) {
    SCOPED_TRACE(msg_type);
    ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);
    station->envelope.type_word = static_cast<uint16_t>(msg_type);
    const unsigned long calls = mvk_calls();
    EXPECT_EQ(send_message(station), EXCH_E_MSG_TYPE);
    EXPECT_EQ(mvk_calls(), calls);  // the two reference checks from the kinds kept, no call
    EXPECT_EQ(station->envelope.length, 8);
    EXPECT_TRUE(peer_inbox().empty());
  }
}

// The kernel copies `length` bytes from the block, so a header that announces more elements
// than the block holds must not become a send past it.
TEST_F(MailboxTest, ABlockThatDoesNotFitItsBufferIsNotSent) {
  struct Case {
    uint16_t count;
    unsigned size_class;
    int result;
    uint16_t length;
  } cases[] = {
      {2056, 2, 0, 4120},                // 4112 payload bytes: exactly the buffer
      {2057, 2, EXCH_E_TOO_LONG, 0},     // 2 bytes past it
      {32896, 0, 0, 4120},               // 4112 bytes of bits: the rule's spare byte is dropped
      {32889, 0, 0, 4120},               // 4112 bytes with the last one partly used
      {32897, 0, EXCH_E_TOO_LONG, 0},
      {8192, 8, EXCH_E_TOO_LONG, 0},     // 8 + 65536 wraps to 8 in 16 bits
      {1370, 3, 0, 4118},                // a size class the conversion refuses: still bounded
      {1371, 3, EXCH_E_TOO_LONG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);
    station->envelope.type_word = WRITE_REQUEST;
    put_header_count(g_records.message_buffer, c.count);
    put_header_field(g_records.message_buffer, HF_SIZE_CLASS, c.size_class);
    EXPECT_EQ(send_message(station), c.result);
    std::vector<MvkMessage> inbox = peer_inbox();
    if (c.result != 0) {
      EXPECT_TRUE(inbox.empty());
    } else {
      ASSERT_EQ(inbox.size(), 1u);
      EXPECT_EQ(inbox[0].envelope.length, c.length);
      MailboxEnvelope drop{};
      ASSERT_EQ(MV_READ_MBX(peer, peer, peer_mailbox, &drop, 0), 0);
    }
  }
}

TEST_F(MailboxTest, SendFailuresByStep) {
  struct Case {
    const char* what;
    TagRef mailbox;
    TagRef destination;
    const char* failing;  // kernel operation made to fail, or null
    int result;
  } cases[] = {
      {"envelope mailbox no tag", {4, 999}, {}, nullptr, EXCH_E_MAILBOX},
      {"destination no tag", {}, {4, 999}, nullptr, EXCH_E_DEST_MAILBOX},
      {"destination not a mailbox", {}, {TAG_ANALOG, 0}, nullptr, MV_E_TAG},
      {"kernel refuses the write", {}, {}, "MV_WRITE_MBX", MV_E_INJECTED},
  };
  define("AN0", TAG_ANALOG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);
    station->envelope.type_word = READ_REQUEST;
    if (c.mailbox.table != 0) station->envelope.mailbox = c.mailbox;
    station->dest_mailbox = c.destination.table != 0 || c.destination.index != 0
                                ? c.destination
                                : peer_mailbox;
    if (c.failing != nullptr) mvk_fail_next(c.failing, 1);
    EXPECT_EQ(send_message(station), c.result);
    EXPECT_TRUE(peer_inbox().empty());
  }
}

TEST_F(MailboxTest, AFullDestinationGivesTheKernelsCode) {
  mvk_set_mailbox_limit(peer_mailbox, 0);
  ASSERT_EQ(prepare_envelope(station, nullptr, 0), 0);
  station->envelope.type_word = READ_REQUEST;
  EXPECT_EQ(send_message(station), MV_E_MAILBOX_FULL);
  EXPECT_EQ(STATUS_KERNEL_BASE + MV_E_MAILBOX_FULL, STATUS_MAILBOX_FULL);
}

// ---- take_message ----------------------------------------------------------------------------

TEST_F(MailboxTest, TakeCopiesTheMessageIntoTheSharedBufferAndCountsItGone) {
  arrive(block_message(READ_REPLY, 12));
  ASSERT_EQ(peek_message(station), 0);
  ASSERT_EQ(take_message(station), 0);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(station->envelope.data, g_records.message_buffer);
  EXPECT_EQ(station->envelope.length, 12);  // the bytes received
  const unsigned char expected[14] = {0x03, 0x20, 0x02, 0x00, 0x64, 0x00, 0x00, 0x00,
                                      1,    2,    3,    4,    0x42, 0x42};
  EXPECT_EQ(std::memcmp(g_records.message_buffer, expected, sizeof expected), 0);
}

TEST_F(MailboxTest, TakeSwapsTheHeaderOfASwappedCurrentFormat) {
  struct Case {
    uint16_t first_word;  // little-endian: its low byte is the first data byte
    bool swapped;
    unsigned char expected_first[2];
  } cases[] = {
      {0x2013, true, {0x20, 0x13}},   // format 3 with `swapped`: every header word swapped
      {0x2002, true, {0x02, 0x20}},   // first byte 0x02: an older format, unchanged
      {0x2013, false, {0x13, 0x20}},  // not marked swapped
      {0x20F4, true, {0x20, 0xF4}},   // low four bits 4: swapped
      // A peer that swaps its header puts the format into the second byte: flags 0x2103 (word,
      // swap) arrive as 21 03, flags 0x2203 (word, lsb first) as 22 03. Both swapped back.
      {0x0321, true, {0x03, 0x21}},
      {0x0322, true, {0x03, 0x22}},
      {0x0321, false, {0x21, 0x03}},  // not marked swapped: as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_word);
    PeerMessage message = block_message(READ_REPLY, 10, c.first_word);
    message.type_word = type_word(READ_REPLY, OWN_NODE, c.swapped);
    arrive(message);
    station->envelope = MailboxEnvelope{};
    station->mbx_index = 0;
    ASSERT_EQ(peek_message(station), 0);
    ASSERT_EQ(take_message(station), 0);
    EXPECT_EQ(g_records.message_buffer[0], c.expected_first[0]);
    EXPECT_EQ(g_records.message_buffer[1], c.expected_first[1]);
    // count 2 and start 100 swapped too, or not
    EXPECT_EQ(word_at({g_records.message_buffer, g_records.message_buffer + 8}, 4),
              c.expected_first[0] == (c.first_word & 0xFF) ? 100 : 0x6400);
    EXPECT_EQ(g_records.message_buffer[8], 1);  // the payload is never swapped
  }
}

TEST_F(MailboxTest, TakeRefusesPositionsNotExamined) {
  ASSERT_EQ(peer_send(block_message(READ_REPLY, 10)), 0);
  station->mbx_index = 0;  // held_count 0: nothing examined
  EXPECT_EQ(take_message(station), EXCH_E_POSITION);
  EXPECT_EQ(discard_message(station), EXCH_E_POSITION);
  EXPECT_EQ(own_inbox().size(), 1u);
}

TEST_F(MailboxTest, AHandedOverCopyIsNeitherTakenNorDiscarded) {
  arrive(block_message(READ_REPLY, 10));
  station->origin = 2;
  const unsigned long calls = mvk_calls();
  EXPECT_EQ(take_message(station), 0);
  EXPECT_EQ(discard_message(station), 0);
  EXPECT_EQ(mvk_calls(), calls);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 1u);
}

TEST_F(MailboxTest, TakeWithoutAnyBuffer) {
  arrive(block_message(READ_REPLY, 10));
  station->default_buf = nullptr;
  EXPECT_EQ(take_message(station), EXCH_E_NO_BUFFER);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 1u);
}

TEST_F(MailboxTest, AFailedKernelTakeLeavesHeldCountAndMailbox) {
  arrive(block_message(READ_REPLY, 10));
  mvk_fail_next("MV_READ_MBX", 1, 21);
  EXPECT_EQ(take_message(station), 21);
  EXPECT_EQ(g_exchange.held_count, 1u);
  EXPECT_EQ(own_inbox().size(), 1u);
  mvk_fail_next("MV_READ_MBX", 1, 22);
  EXPECT_EQ(discard_message(station), 22);
  EXPECT_EQ(g_exchange.held_count, 1u);
}

// Received lengths are outside input: a message without a whole header, or one cut because it
// did not fit, is refused and gone; nothing is written past the block it was taken into.
TEST_F(MailboxTest, ShortAndOverlongMessagesAreRefusedAndGone) {
  struct Case {
    std::size_t size;
    int result;
    uint16_t received;
  } cases[] = {
      {0, EXCH_E_SHORT, 0},
      {1, EXCH_E_SHORT, 1},
      {7, EXCH_E_SHORT, 7},
      {8, 0, 8},
      {16, 0, 16},
      {17, EXCH_E_TOO_LONG, 16},
      {5000, EXCH_E_TOO_LONG, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A block of its own of 16 bytes inside a sentinel area.
    std::array<unsigned char, 24> area;
    area.fill(0x42);
    arrive(block_message(READ_REPLY, c.size));
    station->envelope = MailboxEnvelope{};
    station->mbx_index = 0;
    ASSERT_EQ(peek_message(station), 0);
    station->envelope.data = area.data();
    station->envelope.capacity = 16;
    EXPECT_EQ(take_message(station), c.result);
    EXPECT_EQ(station->envelope.length, c.received);
    EXPECT_EQ(g_exchange.held_count, 0u);
    EXPECT_TRUE(own_inbox().empty());
    for (std::size_t i = 16; i < area.size(); ++i) EXPECT_EQ(area[i], 0x42) << i;
  }
}

TEST_F(MailboxTest, AFullSizeMessageFitsTheSharedBuffer) {
  arrive(block_message(READ_REPLY, MESSAGE_BUFFER_SIZE));
  ASSERT_EQ(peek_message(station), 0);
  EXPECT_EQ(station->envelope.length, MESSAGE_BUFFER_SIZE);
  ASSERT_EQ(take_message(station), 0);
  EXPECT_EQ(station->envelope.length, MESSAGE_BUFFER_SIZE);
}

// ---- discard, peek, count --------------------------------------------------------------------

TEST_F(MailboxTest, DiscardRemovesOnlyTheMessageAtThePosition) {
  arrive(block_message(READ_REPLY, 10));
  arrive(block_message(RECEIVE, 12));
  station->mbx_index = 1;
  ASSERT_EQ(discard_message(station), 0);
  EXPECT_EQ(g_exchange.held_count, 1u);
  EXPECT_EQ(station->envelope.data, nullptr);
  EXPECT_EQ(station->envelope.length, 0);  // nothing copied
  EXPECT_EQ(g_records.message_buffer[0], 0x42);
  std::vector<MvkMessage> left = own_inbox();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].envelope.type_word & 0x0F, READ_REPLY);
}

TEST_F(MailboxTest, PeekCopiesTheEnvelopeOnly) {
  PeerMessage message = block_message(RECEIVE, 12);
  message.type_word = type_word(RECEIVE, OTHER_NODE);
  message.request_node = 0x1234;
  arrive(message);
  station->mbx_index = 0;
  ASSERT_EQ(peek_message(station), 0);
  EXPECT_EQ(station->envelope.type_word, 0x0707);
  EXPECT_EQ(station->envelope.request_node, 0x1234);
  EXPECT_EQ(station->envelope.length, 12);
  EXPECT_EQ(station->envelope.data, nullptr);
  EXPECT_EQ(station->envelope.mailbox, station_mailbox);
  EXPECT_EQ(own_inbox().size(), 1u);

  station->mbx_index = 1;
  EXPECT_EQ(peek_message(station), EXCH_E_NO_RECORD);
  mvk_fail_next("MV_QUERY_MBX", 1, 23);
  EXPECT_EQ(peek_message(station), 23);
}

TEST_F(MailboxTest, CountGivesTheMessagesOrTheKernelsCode) {
  uint32_t count = 99;
  ASSERT_EQ(count_messages(&count), 0);
  EXPECT_EQ(count, 0u);
  arrive(block_message(READ_REPLY, 10));
  arrive(block_message(READ_REPLY, 10));
  ASSERT_EQ(count_messages(&count), 0);
  EXPECT_EQ(count, 2u);
  mvk_fail_next("MV_COUNT_MBX", 1, 24);
  EXPECT_EQ(count_messages(&count), 24);
}

// A sync release must bring the held messages back without waiting for a new message: the own
// mailbox is marked changed for the task, so the next change cycle runs a pass.
TEST_F(MailboxTest, ReleasingHeldMessagesMarksTheOwnMailboxChanged) {
  arrive(block_message(READ_REPLY, 10));
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);  // consumed by a pass
  EXPECT_EQ(release_held_messages(), 0);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  EXPECT_EQ(testing::take_change(peer, own_mailbox), 1);  // the peer's own flag from the send
  EXPECT_EQ(testing::take_change(peer, own_mailbox), 0);  // ... and nothing more for it

  g_exchange.held_count = 4;
  mvk_fail_next("MV_SET_CHG", 1, 44);
  EXPECT_EQ(release_held_messages(), 44);
  EXPECT_EQ(g_exchange.held_count, 0u);
}

// ---- send_error_reply ------------------------------------------------------------------------

TEST_F(MailboxTest, ErrorRepliesByRequestType) {
  struct Case {
    unsigned request;
    int reply;  // -1: nothing sent
  } cases[] = {
      {QUERY, QUERY_ERROR}, {READ_REQUEST, READ_ERROR}, {WRITE_REQUEST, WRITE_ERROR},
      {QUERY_REPLY, -1},    {READ_REPLY, -1},           {RECEIVE, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    station->envelope = MailboxEnvelope{};
    station->envelope.type_word = static_cast<uint16_t>(0x07B0 | c.request);  // bits 4, 5, 7
    station->envelope.mailbox = station_mailbox;
    EXPECT_EQ(send_error_reply(station, 59), 0);
    EXPECT_EQ(station->envelope.data, nullptr);
    EXPECT_EQ(station->envelope.capacity, 0);
    EXPECT_EQ(station->envelope.length, 0);
    std::vector<MvkMessage> inbox = peer_inbox();
    if (c.reply < 0) {
      EXPECT_TRUE(inbox.empty());
      continue;
    }
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].envelope.type_word, 0x01B0 | c.reply);  // own node; bits 4, 5, 7 kept
    const std::vector<unsigned char> golden = {
        0x03, 0x20,  // flags 0x2003: size class 2, format 3
        0x02, 0x00,  // count 2
        0x00, 0x00,  // start 0
        0x00, 0x00,  // descriptor 0
        0x3B, 0x00,  // error 59
        0x00, 0x00,  // zero word
    };
    EXPECT_EQ(inbox[0].data, golden);
    MailboxEnvelope drop{};
    ASSERT_EQ(MV_READ_MBX(peer, peer, peer_mailbox, &drop, 0), 0);
  }
}

TEST_F(MailboxTest, ErrorReplyWithoutMemoryOrWithAFailedSend) {
  station->envelope.type_word = QUERY;
  station->envelope.mailbox = station_mailbox;
  mem_fail_at(1);
  EXPECT_EQ(send_error_reply(station, 62), EXCH_E_NOMEMORY);
  mem_fail_at(0);
  station->dest_mailbox = TagRef{};  // the null reference of a pass's scratch record
  define("D0", TAG_DIGITAL);
  EXPECT_EQ(send_error_reply(station, 62), MV_E_TAG);
  EXPECT_EQ(station->envelope.data, nullptr);
  EXPECT_TRUE(peer_inbox().empty());
}

TEST_F(MailboxTest, SwapHeaderExchangesTheBytesOfTheFourWordsOnly) {
  const unsigned char before[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::memcpy(g_records.message_buffer, before, sizeof before);
  station->envelope.data = g_records.message_buffer;
  station->envelope.capacity = MESSAGE_BUFFER_SIZE;
  swap_header(station);
  const unsigned char after[10] = {2, 1, 4, 3, 6, 5, 8, 7, 9, 10};
  EXPECT_EQ(std::memcmp(g_records.message_buffer, after, sizeof after), 0);
  station->envelope.data = nullptr;
  swap_header(station);  // nothing to swap, nothing happens
}

}  // namespace
}  // namespace sb
