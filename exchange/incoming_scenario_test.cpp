// Scenarios of the running exchange, kernel-backed: the task's callbacks registered as loading
// registers them and driven through the change cycle, a peer in the kernel stand-in that takes
// the task's requests from its mailbox and answers with bytes written out here.
#include <string>
#include <vector>

#include "dispatch/change_cycle.h"
#include "dispatch/watch_table.h"
#include "exchange/handshake.h"
#include "exchange/incoming.h"
#include "exchange/liveness.h"
#include "exchange/requests.h"
#include "exchange/station_fixture.h"
#include "platform/mvkernel/kernel_test_support.h"
#include "runtime/pause.h"

namespace sb {
namespace {

using testing::header_bytes;
using testing::header_flags_for;
using testing::ItemSpec;
using testing::le16;
using testing::OTHER_NODE;
using testing::OWN_NODE;
using testing::PeerMessage;
using testing::StationTest;
using testing::take_change;
using testing::type_word;
using testing::word_at;

void no_pause(int) {}

Bytes words(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) le16(&bytes, static_cast<uint16_t>(v));
  return bytes;
}

Bytes block_of(uint16_t flags, uint16_t count, uint16_t start, const Bytes& payload) {
  Bytes bytes = header_bytes(flags, count, start);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

class ScenarioTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    previous_pause_ = set_pause_handler(no_pause);
    const uint32_t none = 0;
    ASSERT_EQ(watch_tags(&own_mailbox, &none, 1, on_mailbox_change), 0);
  }
  void TearDown() override {
    set_pause_handler(previous_pause_);
    reset_watch_table();
    StationTest::TearDown();
  }

  // A station of word-sized WORD items at `addresses`, its handler and the control tags named
  // "<name>_STATUS", "_RSYNC", "_RREADY" (digital), read sync watched when `watch_sync`.
  Station* word_station(const std::string& name, std::vector<uint16_t> addresses,
                        bool watch_sync = false) {
    std::vector<ItemSpec> item_rows;
    for (uint16_t a : addresses) item_rows.push_back({TAG_ANALOG, WORD, a});
    Station* station = station_with_items(name, item_rows);
    station->on_message = handle_station_message;
    StationBlock& block = *station->block;
    block.status_tag = define((name + "_STATUS").c_str(), TAG_ANALOG);
    block.read_ready = define((name + "_RREADY").c_str(), TAG_DIGITAL);
    block.read_sync = define((name + "_RSYNC").c_str(), TAG_DIGITAL);
    mvk_write_number(block.status_tag, -1);
    if (watch_sync) {
      const uint32_t user = station_user_word(station);
      EXPECT_EQ(watch_tags(&block.read_sync, &user, 1, on_read_sync), 0);
    }
    return station;
  }

  // The read trigger, watched as loading watches it.
  TagRef read_trigger(Station* station) {
    const TagRef trigger = define((std::string(station->name) + "_TRIG").c_str(), TAG_DIGITAL);
    const uint32_t user = station_user_word(station);
    EXPECT_EQ(watch_tags(&trigger, &user, 1, request_block_read), 0);
    return trigger;
  }

  // The peer's messages name the station by the peer's own mailbox reference.
  PeerMessage from_peer(Station* station, unsigned msg_type, Bytes data) {
    PeerMessage message;
    message.type_word = type_word(msg_type, OTHER_NODE);
    message.mailbox = station->dest_mailbox;
    message.data = std::move(data);
    return message;
  }

  // The peer answers the station's QUERY: size class 2, `count` elements from `start`.
  void query_reply(Station* station, uint16_t flags, uint16_t count, uint16_t start) {
    use_object_table({{station->name, "", station_row(station->index)->mailbox}});
    Bytes data = header_bytes(flags, count, start);
    data.insert(data.end(), station->name, station->name + std::strlen(station->name));
    ASSERT_EQ(peer_send(from_peer(station, QUERY_REPLY, data)), 0);
  }

  // The peer takes the oldest request out of its mailbox for the station.
  MvkMessage take_request(Station* station) {
    std::vector<MvkMessage> requests = sent(station);
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return MvkMessage{};
    MailboxEnvelope drop{};
    EXPECT_EQ(MV_READ_MBX(peer, peer, station->dest_mailbox, &drop, 0), 0);
    return requests[0];
  }

  // One change cycle of the task, which must find a change.
  void cycle() { ASSERT_EQ(wait_changes(), 0); }

 private:
  PauseHandler previous_pause_ = nullptr;
};

TEST_F(ScenarioTest, AReadOnTriggerEndToEnd) {
  Station* plc = word_station("PLC1", {10, 11}, true);
  const TagRef trigger = read_trigger(plc);
  // 1. The peer's QUERY_REPLY teaches the station: 20 words from 10.
  query_reply(plc, header_flags_for(2), 20, 10);
  cycle();
  ASSERT_TRUE(peer_known(plc));
  EXPECT_EQ(plc->size_class, 2);
  EXPECT_TRUE(sent(plc).empty());

  // 2. The trigger sends the READ_REQUEST.
  ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  cycle();
  const MvkMessage request = take_request(plc);
  EXPECT_EQ(request.envelope.type_word, 0x0102);  // READ_REQUEST from node 1
  EXPECT_EQ(request.envelope.request_node & 0xFF, OWN_NODE);
  EXPECT_EQ(request.envelope.mailbox, station_row(plc->index)->mailbox);
  EXPECT_EQ(request.envelope.length, 8);
  const std::vector<unsigned char> golden = {
      0x03, 0x22,  // format 3, lsb first, size class 2
      0x14, 0x00,  // count 20: the header of the last QUERY_REPLY
      0x0A, 0x00,  // start 10
      0x00, 0x00,
  };
  EXPECT_EQ(request.data, golden);

  // 3. The peer's READ_REPLY lands in the item tags.
  const StationBlock& block = *plc->block;
  mvk_write_number(block.read_ready, 1);
  take_change(peer, block.read_ready);
  ASSERT_EQ(peer_send(from_peer(plc, READ_REPLY,
                                block_of(header_flags_for(2), 2, 10, {0x34, 0x12, 0xFE, 0xFF}))),
            0);
  cycle();
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(plc, 0), 0x1234);
  EXPECT_EQ(item_number(plc, 1), -2);
  EXPECT_EQ(number(block.status_tag), 0);
  EXPECT_EQ(number(block.read_sync), 1);
  EXPECT_EQ(number(block.read_ready), 1);
  EXPECT_EQ(take_change(peer, block.read_ready), 1);  // forced: a change though it was 1
  EXPECT_EQ(block.read_busy, 1u);                     // the sync callback ran at once
  EXPECT_EQ(block.flags & BLOCK_READ_OUTSTANDING, 0);
}

TEST_F(ScenarioTest, AHeldReplyWaitsForTheSyncRelease) {
  Station* plc = word_station("PLC1", {10}, true);
  const TagRef trigger = read_trigger(plc);
  learn(plc, 2, 10, 1);
  station_row(plc->index)->peer_mailbox = plc->dest_mailbox;
  const StationBlock& block = *plc->block;
  const auto reply = [&](int value) {
    return from_peer(plc, READ_REPLY, block_of(header_flags_for(2), 1, 10, words({value})));
  };
  // A first read completes and latches the sync tag.
  ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  cycle();
  take_request(plc);
  ASSERT_EQ(peer_send(reply(111)), 0);
  cycle();
  ASSERT_EQ(number(block.read_sync), 1);
  // A second read: its reply waits while the consumer has not taken the first.
  ASSERT_EQ(mvk_write_number(trigger, 0), 0);
  cycle();
  ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  cycle();
  take_request(plc);
  ASSERT_EQ(peer_send(reply(222)), 0);
  cycle();
  EXPECT_EQ(item_number(plc, 0), 111);
  EXPECT_EQ(own_inbox().size(), 1u);
  EXPECT_EQ(g_exchange.held_count, 1u);
  // The consumer releases the sync tag. The release marks the own mailbox changed, and the
  // own mailbox lies behind the sync tag in the watch table, so the same cycle runs the pass
  // that takes the held reply, with no new message arriving; its completion latches again.
  ASSERT_EQ(mvk_write_number(block.read_sync, 0), 0);
  cycle();
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(item_number(plc, 0), 222);
  EXPECT_EQ(number(block.read_sync), 1);
  EXPECT_EQ(block.read_busy, 1u);
}

TEST_F(ScenarioTest, AContinuousStationReadsAgainAfterEachReply) {
  Station* plc = word_station("PLC1", {10, 11});
  plc->block->read_continuous = 1;
  query_reply(plc, header_flags_for(2), 2, 10);
  cycle();
  // The QUERY_REPLY starts the first read.
  ASSERT_EQ(sent(plc).size(), 1u);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const MvkMessage request = take_request(plc);
    EXPECT_EQ(request.envelope.type_word & 0x0F, READ_REQUEST);
    ASSERT_EQ(peer_send(from_peer(plc, READ_REPLY,
                                  block_of(header_flags_for(2), 2, 10, words({round, -round})))),
              0);
    cycle();
    EXPECT_EQ(item_number(plc, 0), round);
    EXPECT_EQ(item_number(plc, 1), -round);
    EXPECT_EQ(sent(plc).size(), 1u);  // the next read is on its way
  }
}

TEST_F(ScenarioTest, AReadTriggeredBeforeTheQueryReplyIsSentWithIt) {
  Station* plc = word_station("PLC1", {10});
  const TagRef trigger = read_trigger(plc);
  ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  cycle();
  EXPECT_TRUE(sent(plc).empty());
  EXPECT_NE(plc->block->flags & BLOCK_READ_DEFERRED, 0);
  query_reply(plc, header_flags_for(2), 4, 10);
  cycle();
  EXPECT_EQ(plc->block->flags & BLOCK_READ_DEFERRED, 0);
  const MvkMessage request = take_request(plc);
  EXPECT_EQ(request.envelope.type_word & 0x0F, READ_REQUEST);
  EXPECT_EQ(word_at(request.data, 2), 4);
  ASSERT_EQ(
      peer_send(from_peer(plc, READ_REPLY, block_of(header_flags_for(2), 1, 10, words({-300})))),
      0);
  cycle();
  EXPECT_EQ(item_number(plc, 0), -300);
}

// Every store reads its element format from the header in the shared buffer, so it runs right
// after its own take: the next station's message overwrites that header.
TEST_F(ScenarioTest, TwoStationsInterleavedEachStoreTheirOwnFormat) {
  Station* a = word_station("PLCA", {10, 11});
  Station* b = word_station("PLCB", {200});
  learn(a, 2, 10, 2);
  learn(b, 2, 200, 1, true);
  for (Station* s : {a, b}) note_read_sent(s);
  const uint16_t swapped = header_flags_for(2, true);
  ASSERT_EQ(peer_send(from_peer(b, READ_REPLY, block_of(swapped, 1, 200, {0x12, 0x34}))), 0);
  ASSERT_EQ(peer_send(from_peer(a, READ_REPLY,
                                block_of(header_flags_for(2), 2, 10, {0x34, 0x12, 0x78, 0x56}))),
            0);
  ASSERT_EQ(peer_send(from_peer(b, READ_REPLY, block_of(swapped, 1, 200, {0x56, 0x78}))), 0);
  // b's second reply comes after a's: no read is outstanding for it any more, so b keeps the
  // value of its first reply, converted with b's own swapped header.
  cycle();
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(b, 0), 0x1234);
  EXPECT_EQ(item_number(a, 0), 0x1234);
  EXPECT_EQ(item_number(a, 1), 0x5678);
}

// A peer that announces elements of 3 bytes: the geometry step and every later store stay
// within the elements and the bytes received.
TEST_F(ScenarioTest, AQueryReplyOfElementSizeThree) {
  Station* plc = word_station("PLC1", {10, 11, 12});
  const TagRef trigger = read_trigger(plc);
  query_reply(plc, header_flags_for(3), 3, 10);
  cycle();
  ASSERT_EQ(plc->size_class, 3);
  ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  cycle();
  EXPECT_EQ(take_request(plc).envelope.length, 8);
  ASSERT_EQ(peer_send(from_peer(
                plc, READ_REPLY,
                block_of(header_flags_for(3), 3, 10, {0x01, 0x00, 0x42, 0x02, 0x00, 0x42, 0x03}))),
            0);
  cycle();
  EXPECT_EQ(item_number(plc, 0), 1);
  EXPECT_EQ(item_number(plc, 1), 2);
  EXPECT_EQ(item_number(plc, 2), 0);  // its element arrived with one of its bytes only
  EXPECT_EQ(number(plc->block->status_tag), 0);
}

// Replies of a hostile or broken peer: nothing is read or written past the bytes received or
// past the buffer (this table runs under the sanitizers too), and the store takes only what
// arrived.
TEST_F(ScenarioTest, HostileReplies) {
  Station* plc = word_station("PLC1", {10, 11, 12, 13});
  learn(plc, 2, 10, 4);
  const TagRef stray = define("STRAY", MAILBOX_TABLE);
  struct Case {
    const char* what;
    unsigned msg_type;
    uint8_t node;
    bool by_station_mailbox;  // named by the station's own mailbox (else the peer's reference)
    Bytes data;
    std::vector<double> items;  // after the pass, from a preset of 7
    double status;              // the station's status tag, -1 untouched
  } cases[] = {
      {"count beyond the bytes received",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(2), 100, 10, words({1, 2})),
       {1, 2, 7, 7},
       0},
      {"start beyond the bytes received",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(2), 0xFFFF, 12, words({3})),
       {7, 7, 3, 7},
       0},
      {"start past every item",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(2), 0xFFFF, 0xFFF0, words({3, 4})),
       {7, 7, 7, 7},
       0},
      {"a word cut in half",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(2), 4, 10, {0x01, 0x00, 0x02}),
       {1, 7, 7, 7},
       0},
      {"length shorter than the header",
       READ_REPLY,
       OTHER_NODE,
       false,
       Bytes{0x03, 0x20, 4},
       {7, 7, 7, 7},
       EXCH_E_SHORT},
      {"longer than the buffer",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(2), 2500, 10, Bytes(5000, 0x11)),
       {7, 7, 7, 7},
       EXCH_E_TOO_LONG},
      // Sizes that no peer has: elements are placed by them, and still only the elements
      // whose bytes arrived are converted (a WORD reads the first 2 bytes of its element).
      {"element size 3",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(3), 4, 10, Bytes(8, 0x11)),
       {0x1111, 0x1111, 0x1111, 7},
       0},
      {"element size 15",
       READ_REPLY,
       OTHER_NODE,
       false,
       block_of(header_flags_for(15), 4, 10, Bytes(20, 0x11)),
       {0x1111, 0x1111, 7, 7},
       0},
      {"an unknown mailbox",
       READ_REPLY,
       OWN_NODE,
       false,
       block_of(header_flags_for(2), 4, 10, words({1, 2, 3, 4})),
       {7, 7, 7, 7},
       -1},
      {"another node naming the station by its own mailbox",
       READ_REPLY,
       9,
       true,
       block_of(header_flags_for(2), 4, 10, words({1, 2, 3, 4})),
       {7, 7, 7, 7},
       -1},
      {"an error reply without its number",
       READ_ERROR,
       OTHER_NODE,
       false,
       header_bytes(header_flags_for(2), 2, 0),
       {7, 7, 7, 7},
       EXCH_E_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t i = 0; i < 4; ++i) set_item(plc, i, 7);
    consume_changes(plc);
    mvk_write_number(plc->block->status_tag, -1);
    plc->block->reads_in_flight = 0;
    note_read_sent(plc);
    PeerMessage message = from_peer(plc, c.msg_type, c.data);
    message.type_word = type_word(c.msg_type, c.node);
    if (c.node == OWN_NODE) message.mailbox = stray;
    if (c.by_station_mailbox) message.mailbox = station_row(plc->index)->mailbox;
    ASSERT_EQ(peer_send(message), 0);
    on_mailbox_change(0, TaskValue{});
    EXPECT_TRUE(own_inbox().empty());
    EXPECT_EQ(g_exchange.held_count, 0u);
    std::vector<double> items;
    for (uint32_t i = 0; i < 4; ++i) items.push_back(item_number(plc, i));
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(number(plc->block->status_tag), c.status);
    EXPECT_TRUE(sent(plc).empty());
  }
}

// A pass over a query reply, a read reply and a receive, with the Nth kernel call and
// separately the Nth allocation failing, for N = 1 until a run meets no failure: every run
// ends with a result, held_count never counts more messages than the mailbox holds, and the
// run without a failure stores everything.
TEST_F(ScenarioTest, PassFaultWalk) {
  for (const bool memory : {false, true}) {
    for (unsigned long n = 1;; ++n) {
      SCOPED_TRACE(std::string(memory ? "allocation " : "kernel call ") + std::to_string(n));
      mvk_fail_nth_call(0);
      mem_fail_at(0);
      for (uint32_t i = 0; i < g_records.stations.count; ++i) {
        StationBlock* block = g_records.stations.rows[i].station->block;
        if (block != nullptr) plan_free(block->plan);
        if (block != nullptr) block->plan = nullptr;
      }
      reset_records();
      reset_exchange_state();
      reset_watch_table();
      mvk_reset();
      ASSERT_EQ(mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status_tag), 0);
      ASSERT_EQ(mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message_tag, 160), 0);
      set_arguments("-d1");
      register_as_task();
      ASSERT_EQ(mvk_define_tag("TAGRELAY_MBX", MAILBOX_TABLE, 1, &own_mailbox), 0);
      peer = MV_REGISTER("PEER", "Peer", "", "", "");
      g_records.link = ImxLink{g_task.task_id, own_mailbox, OWN_NODE, ACCEPT_QUERY};
      ASSERT_EQ(obtain_message_buffer(), RECORDS_OK);
      Station* plc = word_station("PLC1", {10, 11});
      plc->block->flags |= BLOCK_RECEIVE;
      use_object_table({{"PLC1", "", station_row(plc->index)->mailbox}});
      Bytes reply = header_bytes(header_flags_for(2), 2, 10);
      reply.insert(reply.end(), {'P', 'L', 'C', '1'});
      ASSERT_EQ(peer_send(from_peer(plc, QUERY_REPLY, reply)), 0);
      ASSERT_EQ(peer_send(from_peer(plc, READ_REPLY,
                                    block_of(header_flags_for(2), 2, 10, words({5, 6})))),
                0);
      ASSERT_EQ(
          peer_send(from_peer(plc, RECEIVE, block_of(header_flags_for(2), 1, 11, words({-7})))), 0);
      plc->block->reads_in_flight = 0;
      note_read_sent(plc);

      const unsigned long calls = mvk_calls();
      const unsigned long requests = mem_requests();
      if (memory) {
        mem_fail_at(n);
      } else {
        mvk_fail_nth_call(n);
      }
      on_mailbox_change(0, TaskValue{});
      const bool failed = memory ? mem_requests() - requests >= n : mvk_calls() - calls >= n;
      mvk_fail_nth_call(0);
      mem_fail_at(0);

      uint32_t left = 0;
      ASSERT_EQ(MV_COUNT_MBX(g_task.task_id, own_mailbox, &left), 0);
      EXPECT_LE(g_exchange.held_count, left);
      if (!failed) {
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(item_number(plc, 0), 5);
        EXPECT_EQ(item_number(plc, 1), -7);
        EXPECT_EQ(number(plc->block->status_tag), 0);
        break;
      }
      ASSERT_LT(n, 500u) << "no run without a failure";
    }
  }
}

}  // namespace
}  // namespace sb
