#include "exchange/incoming.h"

#include <algorithm>
#include <string>
#include <vector>

#include "exchange/handshake.h"
#include "exchange/link.h"
#include "exchange/liveness.h"
#include "exchange/station_fixture.h"
#include "platform/mvkernel/kernel_test_support.h"
#include "runtime/catalogue.h"
#include "runtime/pause.h"
#include "runtime/status.h"

namespace sb {
namespace {

using testing::header_bytes;
using testing::header_flags_for;
using testing::ItemSpec;
using testing::OTHER_NODE;
using testing::OWN_NODE;
using testing::PeerMessage;
using testing::StationTest;
using testing::type_word;
using testing::word_at;

std::vector<int> g_pauses;
void record_pause(int milliseconds) { g_pauses.push_back(milliseconds); }

Bytes block_of(uint16_t flags, uint16_t count, uint16_t start, const Bytes& payload) {
  Bytes bytes = header_bytes(flags, count, start);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

class IncomingTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    g_pauses.clear();
    previous_pause_ = set_pause_handler(record_pause);
    ASSERT_GT(load_catalogue("tagrelay"), 0);  // the status texts with their arguments
    g_task.console_level = 1;                  // status lines on the console
    // Two WORD items at 10 and 11 of a word-sized peer on another node, with its control tags.
    plc = station_with_items("PLC1", {{TAG_ANALOG, WORD, 10}, {TAG_ANALOG, WORD, 11}});
    plc->on_message = handle_station_message;
    StationBlock& block = *plc->block;
    block.flags |= BLOCK_RECEIVE;
    block.status_tag = define("PLC1_STATUS", TAG_ANALOG);
    block.read_sync = define("PLC1_RSYNC", TAG_DIGITAL);
    block.read_ready = define("PLC1_RREADY", TAG_DIGITAL);
    block.write_sync = define("PLC1_WSYNC", TAG_ANALOG);
    block.rcv_sync = define("PLC1_CSYNC", TAG_ANALOG);
    learn(plc, 2, 10, 2);
    theirs = plc->dest_mailbox;  // the reference the peer names the station by
    mvk_write_number(block.status_tag, -1);
  }
  void TearDown() override {
    set_pause_handler(previous_pause_);
    StationTest::TearDown();
  }

  int pass() { return on_mailbox_change(0, TaskValue{}); }

  // A message of the station's peer (node 7, naming the station by the peer's reference).
  PeerMessage from_peer(unsigned msg_type, Bytes data) {
    PeerMessage message;
    message.type_word = type_word(msg_type, OTHER_NODE);
    message.mailbox = theirs;
    message.data = std::move(data);
    return message;
  }
  PeerMessage read_reply(int16_t first, int16_t second) {
    Bytes payload;
    testing::le16(&payload, static_cast<uint16_t>(first));
    testing::le16(&payload, static_cast<uint16_t>(second));
    return from_peer(READ_REPLY, block_of(header_flags_for(2), 2, 10, payload));
  }
  void outstanding() { note_read_sent(plc); }

  // Whether a status line with the key's text and these arguments was logged.
  bool message_text_posted(const char* key, int type, int number) {
    std::string text = lookup_text(key);
    const std::string want = text.substr(0, text.find('%')) + std::to_string(type);
    const std::string tail = std::to_string(number);
    for (const std::string& line : console_texts()) {
      if (line.rfind(want, 0) == 0 && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        return true;
      }
    }
    return false;
  }

  std::vector<unsigned> own_types() {
    std::vector<unsigned> types;
    for (const MvkMessage& m : own_inbox()) types.push_back(m.envelope.type_word & 0x0Fu);
    return types;
  }

  Station* plc = nullptr;
  TagRef theirs{};

 private:
  PauseHandler previous_pause_ = nullptr;
};

// ---- the mailbox pass ------------------------------------------------------------------------

TEST_F(IncomingTest, OnlyHeldMessagesWaitTenMillisecondsAndExamineNothing) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(peer_send(read_reply(1, 2)), 0);
  g_exchange.held_count = 3;
  const unsigned long calls = mvk_calls();
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(mvk_calls(), calls + 1);  // the count only
  EXPECT_EQ(g_pauses, std::vector<int>{10});
  EXPECT_EQ(own_inbox().size(), 3u);
}

TEST_F(IncomingTest, AReplyFromAnotherNodeIsDeliveredUnderTheStationsOwnMailbox) {
  outstanding();
  ASSERT_EQ(peer_send(read_reply(0x1234, -2)), 0);
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(plc->envelope.mailbox, station_row(plc->index)->mailbox);
  EXPECT_EQ(item_number(plc, 0), 4660);
  EXPECT_EQ(item_number(plc, 1), -2);
  EXPECT_EQ(number(plc->block->status_tag), 0);
  EXPECT_EQ(number(plc->block->read_sync), 1);
  EXPECT_EQ((plc->block->flags & BLOCK_READ_OUTSTANDING), 0);
}

TEST_F(IncomingTest, AReplyWithoutAnOutstandingReadIsDroppedSilently) {
  set_item(plc, 0, 7);
  ASSERT_EQ(peer_send(read_reply(1, 2)), 0);
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 7);
  EXPECT_EQ(number(plc->block->status_tag), -1);
  EXPECT_EQ(number(plc->block->read_sync), 0);
}

TEST_F(IncomingTest, AHeldReplyWaitsForTheSyncRelease) {
  outstanding();
  plc->block->read_busy = 1;
  ASSERT_EQ(peer_send(read_reply(5, 6)), 0);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 1u);
  EXPECT_EQ(item_number(plc, 0), 0);
  // A later message of another kind is looked at behind the held one (a write in flight).
  note_write_sent(plc);
  ASSERT_EQ(peer_send(from_peer(WRITE_REPLY, header_bytes(header_flags_for(2), 0, 0))), 0);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(own_types(), std::vector<unsigned>{READ_REPLY});
  EXPECT_EQ(number(plc->block->write_sync), 2);
  // The consumer releases the sync tag: the next pass takes the reply.
  TaskValue zero{};
  ASSERT_EQ(on_read_sync(station_user_word(plc), zero), 0);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 5);
}

// Refusals of the pass: each message is removed, counted and posted with the number it was
// refused with, and the pass goes on: the read reply behind it is stored in the same pass.
TEST_F(IncomingTest, RefusedMessagesAreRemovedAndThePassGoesOn) {
  TagRef stray = define("STRAY", MAILBOX_TABLE);
  struct Case {
    const char* what;
    PeerMessage message;
    uint16_t accept;
    std::vector<int> numbers;  // the post shows one of these
  } cases[] = {
      // The error replies go to the scratch record's null destination, which the kernel
      // refuses: the post shows the send's failure.
      {"query not served", from_peer(QUERY, header_bytes(3, 0, 0)), 0,
       {EXCH_E_DEST_MAILBOX, MV_E_TAG}},
      {"read request not served", from_peer(READ_REQUEST, header_bytes(3, 0, 0)), 0,
       {EXCH_E_DEST_MAILBOX, MV_E_TAG}},
      {"write request not served", from_peer(WRITE_REQUEST, header_bytes(3, 0, 0)),
       ACCEPT_READ_REQUEST, {EXCH_E_DEST_MAILBOX, MV_E_TAG}},
      {"type 10", from_peer(10, header_bytes(3, 0, 0)), 0, {EXCH_E_MSG_TYPE}},
      {"type 14", from_peer(14, header_bytes(3, 0, 0)), 0, {EXCH_E_MSG_TYPE}},
      // Replies get no error reply: 62 itself.
      {"unknown mailbox, own node",
       PeerMessage{type_word(READ_REPLY, OWN_NODE), 0, stray, header_bytes(3, 0, 0)}, 0,
       {EXCH_E_NO_STATION}},
      {"unknown reference, other node",
       PeerMessage{type_word(READ_REPLY, OTHER_NODE), 0, stray, header_bytes(3, 0, 0)}, 0,
       {EXCH_E_NO_STATION}},
      {"the task's own mailbox: entry 0 handles nothing",
       PeerMessage{type_word(RECEIVE, OWN_NODE), 0, own_mailbox, header_bytes(3, 0, 0)}, 0,
       {EXCH_E_NO_STATION}},
      {"a request for no station",
       PeerMessage{type_word(READ_REQUEST, OWN_NODE), 0, stray, header_bytes(3, 0, 0)},
       ACCEPT_READ_REQUEST, {EXCH_E_DEST_MAILBOX, MV_E_TAG}},
  };
  int value = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_records.link.accept_flags = c.accept;
    g_exchange.pass_pace = StatusPace{};  // each case posts afresh
    const uint64_t refused = g_exchange.refused;
    outstanding();
    ASSERT_EQ(peer_send(c.message), 0);
    ASSERT_EQ(peer_send(read_reply(++value, 2)), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(own_inbox().empty()) << "both messages handled in one pass";
    EXPECT_EQ(g_exchange.held_count, 0u);
    EXPECT_EQ(item_number(plc, 0), value) << "the reply behind it stored";
    EXPECT_EQ(g_exchange.refused, refused + 1);
    const unsigned msg_type = c.message.type_word & 0x0F;
    EXPECT_TRUE(std::any_of(c.numbers.begin(), c.numbers.end(), [&](int n) {
      return message_text_posted("IMX_REFUSED", int(msg_type), n);
    })) << console();
    EXPECT_TRUE(sent(plc).empty());
  }
}

TEST_F(IncomingTest, ServedRequestsAndTypeSixGoToTheStationAsUnexpected) {
  struct Case {
    unsigned msg_type;
    uint16_t accept;
  } cases[] = {{READ_REQUEST, ACCEPT_READ_REQUEST}, {WRITE_REQUEST, ACCEPT_WRITE_REQUEST},
               {6, 0}, {QUERY_ERROR, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg_type);
    g_records.link.accept_flags = c.accept;
    mvk_write_text(message_tag, "");
    ASSERT_EQ(peer_send(from_peer(c.msg_type, header_bytes(3, 0, 0))), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_NE(message().find(std::to_string(c.msg_type)), std::string::npos) << message();
    EXPECT_EQ(status(), STATUS_FAILED);
  }
}

TEST_F(IncomingTest, AServedQueryIsAnsweredInThePass) {
  use_object_table({{"PLC1", "", station_row(plc->index)->mailbox}});
  g_records.link.accept_flags = ACCEPT_QUERY;
  PeerMessage query = from_peer(QUERY, header_bytes(3, 4, 0));
  query.data.insert(query.data.end(), {'P', 'L', 'C', '1'});
  ASSERT_EQ(peer_send(query), 0);
  EXPECT_EQ(pass(), 0);
  std::vector<MvkMessage> out = sent(plc);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].envelope.type_word & 0x0F, QUERY_REPLY);
  EXPECT_EQ(word_at(out[0].data, 2), 2);  // the station's count
}

// The pass looks at the mailbox once: a look that fails leaves every message in place and asks
// for the next pass, which takes them; so does a take that fails.
TEST_F(IncomingTest, KernelFailuresOfThePass) {
  outstanding();
  ASSERT_EQ(peer_send(read_reply(1, 2)), 0);
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  mvk_fail_next("MV_QUERY_MBX", 1, 41);
  EXPECT_EQ(pass(), 41);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1) << "the next pass asked for";
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 1);

  outstanding();
  ASSERT_EQ(peer_send(read_reply(5, 6)), 0);
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  mvk_fail_next("MV_READ_MBX", 1, 43);
  EXPECT_EQ(pass(), 43);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(item_number(plc, 0), 5);
}

// A flood of refused messages is worked off in passes of PASS_MESSAGE_LIMIT messages; each
// pass that leaves messages behind marks the own mailbox changed for the next cycle, and its
// refusals are posted once, then paced. A message the kernel cannot remove stays for the next
// pass, which the pass asks for, below held_count no longer.
TEST_F(IncomingTest, APassIsBoundedAndLeavesTheRestForTheNextCycle) {
  const uint32_t flood = PASS_MESSAGE_LIMIT + 6;
  for (uint32_t i = 0; i < flood; ++i) ASSERT_EQ(peer_send(from_peer(10, header_bytes(3, 0, 0))), 0);
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  const std::size_t lines = console_texts().size();
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(own_inbox().size(), 6u);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1) << "the rest: the next cycle";
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 0) << "nothing left behind";
  EXPECT_EQ(console_texts().size(), lines + 1) << "70 refusals within a second, posted once";

  // A message the kernel cannot remove stays in place and is examined again by the next pass.
  outstanding();
  ASSERT_EQ(peer_send(from_peer(10, header_bytes(3, 0, 0))), 0);
  ASSERT_EQ(peer_send(read_reply(3, 4)), 0);
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  mvk_fail_next("MV_READ_MBX", 1, 43);
  EXPECT_EQ(pass(), 43);
  EXPECT_EQ(own_inbox().size(), 2u) << "nothing removed";
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 3);
}

// ---- the station handler ---------------------------------------------------------------------

// A take that fails in the kernel leaves the message in place but not held: the next pass (the
// pass asks for one) takes it, with no sync release needed.
TEST_F(IncomingTest, AFailedTakeIsReportedAndTheMessageTakenByTheNextPass) {
  outstanding();
  ASSERT_EQ(peer_send(read_reply(1, 2)), 0);
  ASSERT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  mvk_fail_next("MV_READ_MBX", 1, 21);
  EXPECT_EQ(pass(), 21);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(status(), STATUS_FAILED);
  EXPECT_NE(message().find("421"), std::string::npos) << message();
  EXPECT_NE(plc->block->flags & BLOCK_READ_OUTSTANDING, 0);
  EXPECT_EQ(testing::take_change(g_task.task_id, own_mailbox), 1);
  EXPECT_EQ(pass(), 0);
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 1);
}

TEST_F(IncomingTest, ErrorRepliesCarryThePeersNumberIntoTheStatus) {
  struct Case {
    unsigned msg_type;
    Bytes data;
    int status_value;
    const char* which;
  };
  const Case cases[] = {
      {READ_ERROR, block_of(0x2003, 2, 0, {0xD2, 0x04, 0, 0}), 1234, "READ"},
      {WRITE_ERROR, block_of(0x2003, 2, 0, {61, 0, 0, 0}), 61, "WRITE"},
      {RECEIVE_ERROR, block_of(0x2003, 2, 0, {0xFF, 0xFF}), 65535, "RCV"},
      // Cut before its number: never shown as success.
      {READ_ERROR, header_bytes(0x2003, 2, 0), EXCH_E_SHORT, "READ"},
      {WRITE_ERROR, block_of(0x2003, 2, 0, {7}), EXCH_E_SHORT, "WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_value);
    mvk_write_number(plc->block->status_tag, 999);
    ASSERT_EQ(peer_send(from_peer(c.msg_type, c.data)), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(own_inbox().empty());
    // The status tag holds the number as a 16-bit word.
    EXPECT_EQ(number(plc->block->status_tag), static_cast<int16_t>(c.status_value));
    EXPECT_EQ(status(), STATUS_RUNNING);
    EXPECT_NE(message().find(c.which), std::string::npos) << message();
    EXPECT_NE(message().find(std::to_string(c.status_value)), std::string::npos) << message();
  }
}

TEST_F(IncomingTest, ReceivedDataIsStoredOnlyWhenAccepted) {
  struct Case {
    const char* what;
    uint8_t receive_flag;
    uint32_t hold;
    bool known;
    bool stored;
  } cases[] = {
      {"accepted", BLOCK_RECEIVE, 0, true, true},
      {"not accepted", 0, 0, true, false},
      {"held", BLOCK_RECEIVE, 1, true, false},
      {"peer unknown", BLOCK_RECEIVE, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationBlock& block = *plc->block;
    block.flags = static_cast<uint8_t>((block.flags & ~BLOCK_RECEIVE) | c.receive_flag);
    block.rcv_hold_state = c.hold;
    block.rcv_busy = 0;
    station_row(plc->index)->peer_mailbox =
        c.known ? theirs : TagRef{PEER_UNKNOWN, PEER_UNKNOWN};
    set_item(plc, 0, 0);
    mvk_write_number(block.rcv_sync, 0);
    PeerMessage message = read_reply(99, 98);
    message.type_word = type_word(RECEIVE, c.known ? OTHER_NODE : OWN_NODE);
    message.mailbox = c.known ? theirs : station_row(plc->index)->mailbox;
    ASSERT_EQ(peer_send(message), 0);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_EQ(item_number(plc, 0), c.stored ? 99 : 0);
    EXPECT_EQ(number(block.rcv_sync), c.stored ? 3 : 0);
  }
}

}  // namespace
}  // namespace sb
