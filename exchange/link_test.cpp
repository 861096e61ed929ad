/*
 * Exercises opening the link, registering stations and both ends of the query exchange on a
 * simulated kernel whose mailboxes, memory and failures the tests control. In the exchange tests a
 * station is registered, a hand-built message goes into the task's mailbox through peer_send,
 * examined() peeks it into a scratch Station, and that record goes to answer_query or
 * handle_query_reply. The inboxes, the station's row in g_records and the held count then show
 * what happened. The state is global and shared with the code under test, so loops over cases must
 * drain mailboxes and switch injected failures off before the next case.
 */
#include "exchange/link.h"

#include <cstring>
#include <string>
#include <vector>

#include "exchange/exchange_test_support.h"
#include "exchange/incoming.h"
#include "exchange/message_layout.h"

namespace sb {
namespace {

using testing::ExchangeHarness;
using testing::header_bytes;
using testing::OTHER_NODE;
using testing::OWN_NODE;
using testing::PeerMessage;
using testing::type_word;
using testing::word_at;

// What the station callback saw when the query reply handed its copy over.
struct Handed {
  // Tells no hand-over (0) from a repeated one; the other fields keep the values of the last call.
  int calls = 0;
  uint16_t origin = 0;
  uint16_t length = 0;
  TagRef mailbox{};
  // A copy of the bytes and not a pointer, since the block handed over is a buffer shared between
  // messages.
  std::vector<unsigned char> header;
};
// The callback receives nothing but the station, so what it saw has to leave through a global.
// SetUp clears it, which keeps one test's calls out of the next one's count.
Handed g_handed;

// Installed as on_message by image(). It reads 8 bytes from envelope.data without looking at the
// length, so it relies on being given at least a whole header.
int record_handover(Station* station) {
  ++g_handed.calls;
  g_handed.origin = station->origin;
  g_handed.length = station->envelope.length;
  g_handed.mailbox = station->envelope.mailbox;
  const auto* block = static_cast<const unsigned char*>(station->envelope.data);
  g_handed.header.assign(block, block + 8);
  return 0;
}

// Appends the name without a NUL, since its end is the end of the data. An empty name leaves the
// bytes unchanged, which gives a message of a header alone.
Bytes with_name(Bytes bytes, const std::string& name) {
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

class LinkTest : public ExchangeHarness {
 protected:
  void SetUp() override {
    ExchangeHarness::SetUp();
    g_handed = Handed{};
    pumps_mailbox = define("PUMPS", MAILBOX_TABLE);
    tank_mailbox = define("TANK01", MAILBOX_TABLE);
    // In the object table but registered by no test: looking the name up succeeds and the search
    // for a station then fails, which is how a case reaches 62 and not 61.
    stray_mailbox = define("STRAY", MAILBOX_TABLE);
    // The reference that a peer on another node uses for a station; a mailbox here too, so
    // that an error reply carrying it passes the send's reference check.
    remote = define("REMOTE_REF", MAILBOX_TABLE);
    level = define("LEVEL", TAG_ANALOG);
    use_object_table({
        {"PUMPS", "", pumps_mailbox},
        {"TANK01", "", tank_mailbox},
        {"STRAY", "", stray_mailbox},
        {"LEVEL", "", level},
        {"WRONG", "", tank_mailbox},  // resolves, but to another station's mailbox
    });
  }

  // A station image as loading prepares it: a block of its own and the station handler.
  Station image(const char* name, TagRef mailbox) {
    Station station = station_image(name, mailbox);
    // After a refused registration this block still belongs to the caller, so the tests that
    // expect null release it themselves.
    station.block = obtain_station_block();
    station.on_message = record_handover;
    return station;
  }

  // Uses EXPECT because gtest's fatal ASSERT macros cannot stand in a function that returns a
  // value. After a failed registration the caller therefore goes on with a null pointer.
  Station* registered(const char* name, TagRef mailbox) {
    Station* station = register_station(image(name, mailbox));
    EXPECT_NE(station, nullptr) << name;
    return station;
  }

  // The pass's scratch record after it peeked the message at position 0.
  Station examined() {
    // Value-initialised, so dest_mailbox is the null reference; a test that wants to receive an
    // error reply has to set a destination first.
    Station record{};
    // Counts the peeked message as the pass would. Taking the message lowers the count again, so
    // without this step the take would start from 0.
    ++g_exchange.held_count;
    record.mbx_index = 0;
    EXPECT_EQ(peek_message(&record), 0);
    return record;
  }

  // Builds a QUERY of format 3 with the name's length as count and start 0. For the own node the
  // station is found through `mailbox`, for another node through `name`, so the node a case passes
  // selects the path being tested.
  PeerMessage query(uint8_t node, TagRef mailbox, const std::string& name) {
    PeerMessage message;
    message.type_word = type_word(QUERY, node);
    message.request_node = node;
    message.mailbox = mailbox;
    message.data = with_name(header_bytes(0x0003, static_cast<uint16_t>(name.size()), 0), name);
    return message;
  }

  // Here count and start are the station's geometry, unlike in query(), and say nothing about the
  // name's length. `flags` holds the size class in bits 12-15, four single flags in bits 8-11 and
  // the format at the bottom.
  PeerMessage reply(uint8_t node, TagRef mailbox, const std::string& name, uint16_t flags,
                    uint16_t count, uint16_t start) {
    PeerMessage message;
    message.type_word = type_word(QUERY_REPLY, node);
    message.mailbox = mailbox;
    message.data = with_name(header_bytes(flags, count, start), name);
    return message;
  }

  TagRef pumps_mailbox{}, tank_mailbox{}, stray_mailbox{}, level{}, remote{};
};

// ---- open_link -------------------------------------------------------------------------------

TEST_F(LinkTest, OpenKeepsOnlyTheWaitingQueries) {
  // Stale messages stand first, last, side by side and between queries, so a scan that lost its
  // place after a removal would leave one behind or drop a query.
  struct Case {
    std::vector<unsigned> before;
    std::vector<unsigned> after;
  } cases[] = {
      {{QUERY, READ_REPLY, QUERY}, {QUERY, QUERY}},
      {{READ_REPLY, WRITE_REPLY, 10, RECEIVE_ERROR}, {}},
      {{QUERY_REPLY, QUERY, 6, QUERY, READ_ERROR}, {QUERY, QUERY}},
      {{QUERY}, {QUERY}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.size());
    for (unsigned msg_type : c.before) {
      PeerMessage message = query(OWN_NODE, pumps_mailbox, "PUMPS");
      message.type_word = type_word(msg_type, OWN_NODE);
      ASSERT_EQ(peer_send(message), 0);
    }
    // Node 3 differs from OWN_NODE, so the check below proves that the link stores the argument
    // and not the harness's node.
    ASSERT_EQ(open_link(g_task.task_id, own_mailbox, 3, 0x0005), 0);
    EXPECT_EQ(g_records.link.task_id, g_task.task_id);
    EXPECT_EQ(g_records.link.own_mailbox, own_mailbox);
    EXPECT_EQ(g_records.link.own_node, 3);
    EXPECT_EQ(g_records.link.accept_flags, 0x0005);
    std::vector<unsigned> left;
    for (const MvkMessage& m : own_inbox()) left.push_back(m.envelope.type_word & 0x0Fu);
    EXPECT_EQ(left, c.after);
    // The queries that open_link rightly keeps would otherwise be counted in the next case.
    for (std::size_t i = 0; i < left.size(); ++i) {
      MailboxEnvelope drop{};
      ASSERT_EQ(MV_READ_MBX(g_task.task_id, g_task.task_id, own_mailbox, &drop, 0), 0);
    }
  }
}

TEST_F(LinkTest, OpenFailuresByStep) {
  // One stale message is enough to reach the four steps in turn: counting, getting memory, looking
  // at the message, removing it. The codes 31 to 33 are distinct, so the result shows which kernel
  // call's failure came through unchanged.
  struct Case {
    const char* what;
    const char* operation;  // kernel operation made to fail, or null for memory
    int result;
  } cases[] = {
      {"count", "MV_COUNT_MBX", 31},
      {"memory", nullptr, EXCH_E_NOMEMORY},
      {"query", "MV_QUERY_MBX", 32},
      {"removal", "MV_READ_MBX", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerMessage stale = query(OWN_NODE, pumps_mailbox, "PUMPS");
    stale.type_word = type_word(READ_REPLY, OWN_NODE);
    ASSERT_EQ(peer_send(stale), 0);
    if (c.operation != nullptr) {
      mvk_fail_next(c.operation, 1, c.result);
    } else {
      // Makes the first allocation from here fail; mem_fail_at(0) below switches that off again.
      mem_fail_at(1);
    }
    EXPECT_EQ(open_link(g_task.task_id, own_mailbox, OWN_NODE, 0), c.result);
    mem_fail_at(0);
    EXPECT_EQ(own_inbox().size(), 1u);  // the stale reply is still there
    // This is the same kernel call that the last case makes fail, so its success also shows that
    // open_link used up the injected failure.
    MailboxEnvelope drop{};
    ASSERT_EQ(MV_READ_MBX(g_task.task_id, g_task.task_id, own_mailbox, &drop, 0), 0);
  }
}

// ---- register_station ------------------------------------------------------------------------

TEST_F(LinkTest, RegisterAddsEntryZeroThenStationsFromIndexOne) {
  // Two stations give three rows, because the first registration also creates row 0 for the task,
  // with its own mailbox on both sides. Index and row number therefore agree: 1 for PUMPS, 2 for
  // TANK01.
  Station* pumps = registered("PUMPS", pumps_mailbox);
  Station* tank = registered("TANK01", tank_mailbox);
  ASSERT_NE(pumps, nullptr);
  ASSERT_NE(tank, nullptr);
  EXPECT_EQ(pumps->index, 1);
  EXPECT_EQ(tank->index, 2);
  ASSERT_EQ(g_records.stations.count, 3u);
  const StationRow& self = g_records.stations.rows[0];
  EXPECT_EQ(self.mailbox, own_mailbox);
  EXPECT_EQ(self.peer_mailbox, own_mailbox);
  EXPECT_EQ(self.peer_node, 0);
  const StationRow& row = g_records.stations.rows[1];
  EXPECT_EQ(row.station, pumps);
  EXPECT_EQ(row.mailbox, pumps_mailbox);
  // The peer's node starts as the own node, which is also a valid learnt value, so it is the
  // PEER_UNKNOWN reference that marks the peer as not yet known.
  EXPECT_EQ(row.peer_mailbox, (TagRef{PEER_UNKNOWN, PEER_UNKNOWN}));
  EXPECT_EQ(row.peer_node, OWN_NODE);
  EXPECT_FALSE(peer_known(pumps));
  EXPECT_EQ(pumps->envelope.data, nullptr);
  EXPECT_EQ(pumps->envelope.capacity, 0);
  EXPECT_EQ(pumps->envelope.length, 0);
  EXPECT_EQ(pumps->size_class, 0);  // the image's envelope had no block: no geometry
  EXPECT_STREQ(pumps->name, "PUMPS");
}

TEST_F(LinkTest, RegisterRefusesNamesThatDoNotLeadToTheMailbox) {
  // The first two cases find a mailbox that is not the configured one; the last two find none. The
  // check has to come before row 0 is created, or a refused first registration would leave a table
  // holding the task's row alone.
  struct Case {
    const char* name;
    TagRef mailbox;
  } cases[] = {
      {"WRONG", pumps_mailbox},   // resolves to TANK01's mailbox
      {"PUMPS", tank_mailbox},    // the configured mailbox is another one
      {"NOSUCH", pumps_mailbox},  // not in the object table
      {"", pumps_mailbox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station = image(c.name, c.mailbox);
    EXPECT_EQ(register_station(station), nullptr);
    EXPECT_EQ(g_records.stations.count, 0u);  // no row, not even entry 0
    mem_release(station.block);
  }
}

TEST_F(LinkTest, RegisterTakesGeometryFromAnImagesBlockAndTerminatesItsName) {
  Station station = image("PUMPS", pumps_mailbox);
  Bytes header = header_bytes(0x4F03, 40, 10);  // size class 4, bits 8-11 set
  station.envelope.data = header.data();
  station.envelope.capacity = 8;
  Station* stored = register_station(station);
  ASSERT_NE(stored, nullptr);
  // 0x4F03 >> 12 gives 4. The F sets swap (bit 8), lsb_first (bit 9), flag10 (bit 10) and
  // bit_origin1 (bit 11).
  EXPECT_EQ(stored->size_class, 4);
  EXPECT_EQ(stored->swap, 1);
  EXPECT_EQ(stored->lsb_first, 1);
  EXPECT_EQ(stored->flag10, 1);
  EXPECT_EQ(stored->bit_origin1, 1);
  EXPECT_EQ(stored->count, 40);
  EXPECT_EQ(stored->start, 10);
  // The image pointed at the local `header`, which dies with this test, so the stored station must
  // not keep that pointer.
  EXPECT_EQ(stored->envelope.data, nullptr);
}

TEST_F(LinkTest, RegisterWithoutMemoryGivesNone) {
  Station station = image("PUMPS", pumps_mailbox);
  // Set after image() has obtained its block, so the failure hits the allocations made by
  // register_station itself.
  mem_fail_from(1);
  EXPECT_EQ(register_station(station), nullptr);
  mem_fail_at(0);
  mem_release(station.block);
}

// ---- send_query ------------------------------------------------------------------------------

TEST_F(LinkTest, QueryCarriesTheNameWithoutTerminator) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  // 0x00F5 has to become 0x01B0: the type nibble 5 gives way to QUERY, which is 0, F loses bit 6
  // and becomes B, and the own node goes into the high byte.
  pumps->envelope.type_word = 0x00F5;  // leftovers of an earlier message: type 5, bits 4-7
  ASSERT_EQ(send_query(pumps), 0);
  std::vector<MvkMessage> inbox = peer_inbox();
  ASSERT_EQ(inbox.size(), 1u);
  const MvkMessage& sent = inbox[0];
  // 8 header bytes plus the 5 letters of PUMPS.
  EXPECT_EQ(sent.envelope.length, 13);
  EXPECT_EQ(sent.envelope.type_word, 0x01B0);  // QUERY, own node, bit 6 cleared
  EXPECT_EQ(sent.envelope.request_node & 0xFF, OWN_NODE);
  EXPECT_EQ(sent.envelope.mailbox, pumps_mailbox);
  const std::vector<unsigned char> golden = {
      0x03, 0x00,  // format 3, nothing else
      0x05, 0x00,  // count 5: the name length
      0x00, 0x00, 0x00, 0x00,
      'P', 'U', 'M', 'P', 'S',  // no terminator
  };
  EXPECT_EQ(sent.data, golden);
  EXPECT_EQ(pumps->envelope.data, nullptr);
  EXPECT_EQ(pumps->envelope.capacity, 0);
  EXPECT_EQ(pumps->envelope.length, 0);
}

TEST_F(LinkTest, QueryFailures) {
  // One station goes through three failures: no memory, a destination that fails the reference
  // check, and a full mailbox. Each attempt must leave the station usable for the next, with no
  // temporary block still attached.
  Station* pumps = registered("PUMPS", pumps_mailbox);
  mem_fail_at(1);
  EXPECT_EQ(send_query(pumps), EXCH_E_NOMEMORY);
  mem_fail_at(0);
  pumps->dest_mailbox = TagRef{4, 999};
  EXPECT_EQ(send_query(pumps), EXCH_E_DEST_MAILBOX);
  EXPECT_EQ(pumps->envelope.data, nullptr);
  pumps->dest_mailbox = peer_mailbox;
  // With a limit of 0 even the first message is too many, so this failure comes from the kernel
  // after the reference checks have passed.
  mvk_set_mailbox_limit(peer_mailbox, 0);
  EXPECT_EQ(send_query(pumps), MV_E_MAILBOX_FULL);
  EXPECT_TRUE(peer_inbox().empty());
}

// ---- answer_query ----------------------------------------------------------------------------

TEST_F(LinkTest, AQueryIsAnsweredWithTheStationsGeometry) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  pumps->start = 10;
  pumps->count = 40;
  pumps->size_class = 2;
  pumps->swap = 1;
  const TagRef theirs{MAILBOX_TABLE, 900};
  // Both cases run on one registration, so the second also shows that a newer query replaces the
  // peer learnt from the first. A query from the own node teaches the station's own reference; one
  // from another node teaches the sender's, here 900.
  struct Case {
    const char* what;
    uint8_t node;
    TagRef mailbox;
    TagRef learnt;
  } cases[] = {
      {"own node, by mailbox", OWN_NODE, pumps_mailbox, pumps_mailbox},
      {"other node, by name", OTHER_NODE, theirs, theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(peer_send(query(c.node, c.mailbox, "PUMPS")), 0);
    Station record = examined();
    ASSERT_EQ(answer_query(&record), 0);
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_EQ(g_exchange.held_count, 0u);
    EXPECT_EQ(g_records.stations.rows[1].peer_mailbox, c.learnt);
    EXPECT_EQ(g_records.stations.rows[1].peer_node, c.node);
    EXPECT_TRUE(peer_known(pumps));
    std::vector<MvkMessage> inbox = peer_inbox();
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].envelope.type_word, 0x0101);  // QUERY_REPLY from the own node
    EXPECT_EQ(inbox[0].envelope.mailbox, pumps_mailbox);  // the station's own mailbox
    // The flags are 2 << 12 | 1 << 8 | 3 = 0x2103, stored low byte first, hence 03 21.
    const std::vector<unsigned char> golden = {
        0x03, 0x21,  // size class 2, swap, format 3
        0x28, 0x00,  // count 40: the station's, not the name length
        0x0A, 0x00,  // start 10
        0x00, 0x00,
        'P', 'U', 'M', 'P', 'S',
    };
    EXPECT_EQ(inbox[0].data, golden);
    EXPECT_EQ(record.envelope.data, nullptr);
    EXPECT_EQ(pumps->envelope.data, nullptr);
    MailboxEnvelope drop{};
    ASSERT_EQ(MV_READ_MBX(peer, peer, peer_mailbox, &drop, 0), 0);
  }
}

// A query of a header alone (own node, named by mailbox) for a station whose name is longer
// than the query's block: the reply is built in a larger block of its own.
TEST_F(LinkTest, TheReplyNameNeverPassesItsBlock) {
  const TagRef long_mailbox = define("A_STATION_WITH_A_LONG_NAME_01", MAILBOX_TABLE);
  use_object_table({{"A_STATION_WITH_A_LONG_NAME_01", "", long_mailbox}});
  registered("A_STATION_WITH_A_LONG_NAME_01", long_mailbox);
  // The empty name makes this query 8 bytes long, while the reply needs 8 + 29 = 37.
  ASSERT_EQ(peer_send(query(OWN_NODE, long_mailbox, "")), 0);
  Station record = examined();
  ASSERT_EQ(answer_query(&record), 0);
  std::vector<MvkMessage> inbox = peer_inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].envelope.length, 8 + 29);
  EXPECT_EQ(std::string(inbox[0].data.begin() + 8, inbox[0].data.end()),
            "A_STATION_WITH_A_LONG_NAME_01");

  // Second round: allocation 1 holds the query being taken, so failing number 2 hits the reply's
  // block at a point where the first block already exists and has to be released.
  ASSERT_EQ(peer_send(query(OWN_NODE, long_mailbox, "")), 0);
  record = examined();
  mem_fail_at(2);  // the larger block
  EXPECT_EQ(answer_query(&record), EXCH_E_NOMEMORY);
  mem_fail_at(0);
  EXPECT_EQ(record.envelope.data, nullptr);
  // This is still the reply of the first round.
  EXPECT_EQ(peer_inbox().size(), 1u);
}

// Names and numbers of a query are outside input: read within the bytes received and within a
// station name's field; anything else is an error reply, never a read past the data.
TEST_F(LinkTest, QueriesThatNameNoStationGetAnErrorReply) {
  registered("PUMPS", pumps_mailbox);
  // An own-node query is matched by mailbox: the one for the task's mailbox carries the name PUMPS
  // and still gives 62. A query from another node has its name looked up first, giving 61 when
  // that fails and 62 when it leads to a mailbox without a station. The long name has 5 + 50 = 55
  // characters, over the limit of 49.
  struct Case {
    const char* what;
    PeerMessage message;
    int result;
    int error;  // carried in the QUERY_ERROR; 0: none sent
  } cases[] = {
      {"other node, name not in the table", query(OTHER_NODE, remote, "NOSUCH"),
       EXCH_E_UNKNOWN_NAME, 61},
      {"other node, name too long for a station",
       query(OTHER_NODE, remote, "PUMPS" + std::string(50, 'X')), EXCH_E_UNKNOWN_NAME, 61},
      {"other node, empty name", query(OTHER_NODE, remote, ""), EXCH_E_UNKNOWN_NAME, 61},
      {"own node, mailbox of no station", query(OWN_NODE, stray_mailbox, "STRAY"),
       EXCH_E_NO_STATION, 62},
      {"own node, the task's own mailbox", query(OWN_NODE, own_mailbox, "PUMPS"),
       EXCH_E_NO_STATION, 62},
      {"other node, a name of no station", query(OTHER_NODE, remote, "STRAY"),
       EXCH_E_NO_STATION, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(peer_send(c.message), 0);
    Station record = examined();
    // The pass sends its error replies to the scratch record's destination; here the peer's
    // mailbox, so that the reply can be looked at.
    record.dest_mailbox = peer_mailbox;
    EXPECT_EQ(answer_query(&record), c.result);
    EXPECT_TRUE(own_inbox().empty());
    // A refused query must teach nothing, or its sender would be taken for the station's peer.
    EXPECT_FALSE(peer_known(station_by_index(1)));
    std::vector<MvkMessage> inbox = peer_inbox();
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].envelope.type_word & 0x0F, QUERY_ERROR);
    // The error code is the first word after the 8-byte header.
    EXPECT_EQ(word_at(inbox[0].data, 8), c.error);
    MailboxEnvelope drop{};
    ASSERT_EQ(MV_READ_MBX(peer, peer, peer_mailbox, &drop, 0), 0);
  }
}

TEST_F(LinkTest, QueryNameEndsAtTheBytesReceivedWhateverTheCountSays) {
  registered("PUMPS", pumps_mailbox);
  PeerMessage message = query(OTHER_NODE, remote, "PUMPS");
  // Offset 2 is the low byte of the count.
  message.data[2] = 200;  // count claims 200 name characters; 5 arrive
  ASSERT_EQ(peer_send(message), 0);
  Station record = examined();
  EXPECT_EQ(answer_query(&record), 0);
  EXPECT_EQ(g_records.stations.rows[1].peer_mailbox, remote);
}

// The error reply goes back with the envelope as received: a reference that means nothing on
// this node fails the send's reference check, and so does the pass's null destination.
TEST_F(LinkTest, AnErrorReplyThatCannotBeSentGivesTheSendsFailure) {
  struct Case {
    const char* what;
    TagRef mailbox;
    TagRef destination;
    int result;
  } cases[] = {
      {"foreign reference", {MAILBOX_TABLE, 900}, {}, EXCH_E_MAILBOX},
      {"null destination", {}, {}, EXCH_E_DEST_MAILBOX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case falls back to `remote`, which passes the check of the envelope's mailbox, so
    // the null destination is what fails. In the first case the destination is null as well, so
    // its result shows that the envelope's reference is checked first.
    ASSERT_EQ(peer_send(query(OTHER_NODE, c.mailbox.table != 0 ? c.mailbox : remote, "NOSUCH")),
              0);
    Station record = examined();  // dest_mailbox is the null reference
    EXPECT_EQ(answer_query(&record), c.result);
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_TRUE(peer_inbox().empty());
  }
}

TEST_F(LinkTest, AnswerQueryFailuresLeaveNoBlockBehind) {
  registered("PUMPS", pumps_mailbox);
  struct Case {
    const char* what;
    Bytes data;
    bool no_memory;
    int result;
    // Shows whether the message was taken: without memory it is not read and stays, while the
    // 4-byte one is read and removed before it is refused as too short.
    std::size_t left;  // messages left in the own mailbox
  } cases[] = {
      {"no memory", with_name(header_bytes(3, 5, 0), "PUMPS"), true, EXCH_E_NOMEMORY, 1},
      {"shorter than a header", Bytes{3, 0, 5, 0}, false, EXCH_E_SHORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerMessage message = query(OWN_NODE, pumps_mailbox, "");
    message.data = c.data;
    ASSERT_EQ(peer_send(message), 0);
    Station record = examined();
    if (c.no_memory) mem_fail_at(1);
    EXPECT_EQ(answer_query(&record), c.result);
    mem_fail_at(0);
    EXPECT_EQ(record.envelope.data, nullptr);
    EXPECT_EQ(own_inbox().size(), c.left);
    EXPECT_TRUE(peer_inbox().empty());
    if (c.left != 0) {
      MailboxEnvelope drop{};
      ASSERT_EQ(MV_READ_MBX(g_task.task_id, g_task.task_id, own_mailbox, &drop, 0), 0);
    }
    // Draining through MV_READ_MBX bypasses the held count, so it is set back by hand before the
    // next examined() raises it.
    g_exchange.held_count = 0;
  }
}

// ---- handle_query_reply ----------------------------------------------------------------------

TEST_F(LinkTest, AReplyTeachesThePeerAndHandsTheHeaderToTheStation) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  // In 0x2B03 the 2 is the size class, and B (binary 1011) sets bits 8, 9 and 11 but not bit 10,
  // so flag10 is the one flag expected to be 0.
  ASSERT_EQ(peer_send(reply(OWN_NODE, pumps_mailbox, "PUMPS", 0x2B03, 100, 20)), 0);
  Station record = examined();
  ASSERT_EQ(handle_query_reply(&record), 0);

  EXPECT_TRUE(own_inbox().empty());
  EXPECT_TRUE(peer_known(pumps));
  EXPECT_EQ(g_records.stations.rows[1].peer_mailbox, pumps_mailbox);
  EXPECT_EQ(pumps->size_class, 2);
  EXPECT_EQ(pumps->swap, 1);
  EXPECT_EQ(pumps->lsb_first, 1);
  EXPECT_EQ(pumps->flag10, 0);
  EXPECT_EQ(pumps->bit_origin1, 1);
  EXPECT_EQ(pumps->count, 100);
  EXPECT_EQ(pumps->start, 20);
  ASSERT_EQ(g_handed.calls, 1);
  EXPECT_EQ(g_handed.origin, 2);
  EXPECT_EQ(g_handed.length, 8);
  EXPECT_EQ(g_handed.mailbox, pumps_mailbox);
  const std::vector<unsigned char> header = {0x03, 0x2B, 100, 0, 20, 0, 0, 0};
  EXPECT_EQ(g_handed.header, header);
  // Byte 8 would be 'P' (0x50) if the name had been copied along with the header.
  EXPECT_EQ(g_records.message_buffer[8], 0x42);  // only the header was copied
  EXPECT_EQ(record.envelope.data, nullptr);
  EXPECT_TRUE(peer_inbox().empty());  // a reply is never answered
}

TEST_F(LinkTest, TheLatestReplyGivesTheGeometry) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  // 0x2003 gives size class 2 without swap, 0x4103 class 4 with swap. The repeated value shows
  // that a reply which changes nothing is still handed to the station.
  for (uint16_t flags : {0x2003, 0x4103, 0x4103}) {
    ASSERT_EQ(peer_send(reply(OWN_NODE, pumps_mailbox, "PUMPS", flags, 8, 0)), 0);
    Station record = examined();
    ASSERT_EQ(handle_query_reply(&record), 0);
    EXPECT_EQ(pumps->size_class, flags >> 12);
    EXPECT_EQ(pumps->swap, (flags >> 8) & 1);
  }
  EXPECT_EQ(g_handed.calls, 3);
}

TEST_F(LinkTest, AReplyFromAnotherNodeIsLearntByNameAndLaterFound) {
  Station* tank = registered("TANK01", tank_mailbox);
  const TagRef theirs{MAILBOX_TABLE, 4321};
  ASSERT_EQ(peer_send(reply(OTHER_NODE, theirs, "TANK01", 0x1003, 16, 0)), 0);
  Station record = examined();
  ASSERT_EQ(handle_query_reply(&record), 0);
  EXPECT_EQ(g_records.stations.rows[1].peer_node, OTHER_NODE);
  EXPECT_EQ(g_records.stations.rows[1].peer_mailbox, theirs);
  // The handler gets the station's own mailbox, not the sender's reference 4321, which belongs to
  // the other node.
  EXPECT_EQ(g_handed.mailbox, tank_mailbox);

  // This record has no name to look up. find_station has to recognise it by the node and the
  // reference learnt above, and it replaces the envelope's mailbox with the station's own.
  Station later{};
  later.envelope.type_word = type_word(READ_REPLY, OTHER_NODE);
  later.envelope.mailbox = theirs;
  EXPECT_EQ(find_station(&later), tank);
  EXPECT_EQ(later.envelope.mailbox, tank_mailbox);
}

TEST_F(LinkTest, RepliesThatNameNoStationAreOnlyRemoved) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  struct Case {
    const char* what;
    PeerMessage message;
    int result;
  } cases[] = {
      {"other node, name not in the table",
       reply(OTHER_NODE, {5, 900}, "NOSUCH", 0x2003, 4, 0), EXCH_E_UNKNOWN_NAME},
      {"other node, name longer than a station's",
       reply(OTHER_NODE, {5, 900}, std::string(60, 'P'), 0x2003, 4, 0), EXCH_E_UNKNOWN_NAME},
      {"own node, no station", reply(OWN_NODE, stray_mailbox, "STRAY", 0x2003, 4, 0),
       EXCH_E_NO_STATION},
      {"own node, the task's own mailbox", reply(OWN_NODE, own_mailbox, "", 0x2003, 4, 0),
       EXCH_E_NO_STATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(peer_send(c.message), 0);
    Station record = examined();
    // A usable destination, so that an error reply sent by mistake would arrive in the peer's
    // inbox and fail the check below.
    record.dest_mailbox = peer_mailbox;
    EXPECT_EQ(handle_query_reply(&record), c.result);
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_TRUE(peer_inbox().empty());
    EXPECT_FALSE(peer_known(pumps));
    EXPECT_EQ(pumps->size_class, 0);
    EXPECT_EQ(g_handed.calls, 0);
  }
}

TEST_F(LinkTest, HostileRepliesNeverReadPastTheirBytes) {
  Station* pumps = registered("PUMPS", pumps_mailbox);
  struct Case {
    const char* what;
    Bytes data;
    uint8_t node;
    int result;
    unsigned size_class;  // learnt
  } cases[] = {
      {"four bytes", Bytes{0x03, 0x20, 0x04, 0x00}, OWN_NODE, EXCH_E_SHORT, 0},
      {"header only, other node: no name", header_bytes(0x2003, 4, 0), OTHER_NODE,
       EXCH_E_UNKNOWN_NAME, 0},
      {"size class 3 is kept for the conversion to refuse",
       with_name(header_bytes(0x3003, 4, 0), "PUMPS"), OWN_NODE, 0, 3},
      {"size class 15", with_name(header_bytes(0xF003, 0xFFFF, 0xFFFF), "PUMPS"), OWN_NODE, 0,
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Supplies just the type and the mailbox; the data is replaced below by the case's raw bytes.
    PeerMessage message = reply(c.node, c.node == OWN_NODE ? pumps_mailbox : TagRef{5, 900},
                                "", 0, 0, 0);
    message.data = c.data;
    ASSERT_EQ(peer_send(message), 0);
    Station record = examined();
    EXPECT_EQ(handle_query_reply(&record), c.result);
    EXPECT_EQ(pumps->size_class, c.size_class);
    EXPECT_TRUE(own_inbox().empty());
    g_exchange.held_count = 0;
  }
}

TEST_F(LinkTest, ReplyWithoutMemoryStaysInTheMailbox) {
  registered("PUMPS", pumps_mailbox);
  ASSERT_EQ(peer_send(reply(OWN_NODE, pumps_mailbox, "PUMPS", 0x2003, 4, 0)), 0);
  Station record = examined();
  mem_fail_at(1);
  EXPECT_EQ(handle_query_reply(&record), EXCH_E_NOMEMORY);
  mem_fail_at(0);
  EXPECT_EQ(own_inbox().size(), 1u);
  // The message was not taken, so it still counts as held, in step with the one left in the
  // mailbox.
  EXPECT_EQ(g_exchange.held_count, 1u);
}

}  // namespace
}  // namespace sb
