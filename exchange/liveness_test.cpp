// Liveness of the running exchange, kernel-backed: the task's callbacks registered as loading
// registers them and driven through the change cycle, a scripted peer in the kernel stand-in,
// and the task's clock in the test's hand. Each case counts requests per trigger or per cycle,
// never a rate over wall-clock time.
#include <cstring>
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
#include "runtime/catalogue.h"
#include "runtime/clock.h"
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
using testing::type_word;

void no_pause(int) {}
int64_t g_now = 0;
int64_t test_clock() { return g_now; }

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

class LivenessTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    previous_pause_ = set_pause_handler(no_pause);
    previous_clock_ = set_clock_handler(test_clock);
    g_now = 1'000'000;
    ASSERT_GT(load_catalogue("tagrelay"), 0);
    g_task.console_level = 1;
    const uint32_t none = 0;
    ASSERT_EQ(watch_tags(&own_mailbox, &none, 1, on_mailbox_change), 0);
    g_task.reply_timeout_ms = 10000;  // the default of "-T"
    previous_hook_ = set_cycle_hook(serve_deadlines);
  }
  void TearDown() override {
    set_cycle_hook(previous_hook_);
    set_clock_handler(previous_clock_);
    set_pause_handler(previous_pause_);
    reset_watch_table();
    StationTest::TearDown();
  }

  // A station of word-sized WORD items at `addresses` on a word peer of another node, known,
  // with its handler and the control tags "<name>_STATUS", "_RSYNC", "_RREADY" (digital).
  Station* word_station(const std::string& name, std::vector<uint16_t> addresses,
                        uint16_t count = 16) {
    std::vector<ItemSpec> item_rows;
    for (uint16_t a : addresses) item_rows.push_back({TAG_ANALOG, WORD, a});
    Station* station = station_with_items(name, item_rows);
    station->on_message = handle_station_message;
    StationBlock& block = *station->block;
    block.status_tag = define((name + "_STATUS").c_str(), TAG_ANALOG);
    block.read_ready = define((name + "_RREADY").c_str(), TAG_DIGITAL);
    block.read_sync = define((name + "_RSYNC").c_str(), TAG_DIGITAL);
    mvk_write_number(block.status_tag, -1);
    learn(station, 2, 0, count);
    return station;
  }

  TagRef watched(Station* station, const char* suffix, int kind, WatchCallback callback) {
    const TagRef tag = define((std::string(station->name) + suffix).c_str(), kind);
    const uint32_t user = station_user_word(station);
    EXPECT_EQ(watch_tags(&tag, &user, 1, callback), 0);
    return tag;
  }
  // The peer answers every request waiting for the station with one reply of `value`; the
  // number answered.
  std::size_t answer(Station* station, int value, int copies = 1) {
    const std::size_t n = take_requests(station);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c = 0; c < copies; ++c) EXPECT_EQ(peer_send(reply(station, value)), 0);
    }
    return n;
  }
  // The peer's QUERY_REPLY for the station (word peer, `count` words from 0), unasked or not.
  void query_reply(Station* station, uint16_t count = 16) {
    use_object_table({{station->name, "", station_row(station->index)->mailbox}});
    Bytes data = header_bytes(header_flags_for(2), count, 0);
    data.insert(data.end(), station->name, station->name + std::strlen(station->name));
    ASSERT_EQ(peer_send(from_peer(station, QUERY_REPLY, data)), 0);
  }

  TagRef read_trigger(Station* station) {
    return watched(station, "_TRIG", TAG_DIGITAL, request_block_read);
  }
  void watch_read_sync(Station* station) {
    const uint32_t user = station_user_word(station);
    ASSERT_EQ(watch_tags(&station->block->read_sync, &user, 1, on_read_sync), 0);
  }

  // The peer's messages name the station by the peer's own mailbox reference.
  PeerMessage from_peer(Station* station, unsigned msg_type, Bytes data,
                        uint8_t node = OTHER_NODE) {
    PeerMessage message;
    message.type_word = type_word(msg_type, node);
    message.mailbox = station->dest_mailbox;
    message.data = std::move(data);
    return message;
  }
  PeerMessage reply(Station* station, int value) {
    return from_peer(station, READ_REPLY, block_of(header_flags_for(2), 1, 0, words({value})));
  }

  // Requests waiting in the station's peer mailbox; take_requests empties it.
  std::size_t requests(Station* station) { return sent(station).size(); }
  std::size_t take_requests(Station* station) {
    const std::size_t n = requests(station);
    MailboxEnvelope drop{};
    while (MV_READ_MBX(peer, peer, station->dest_mailbox, &drop, 0) == 0) {
    }
    return n;
  }

  void pull(TagRef trigger) {
    ASSERT_EQ(mvk_write_number(trigger, 0), 0);
    ASSERT_EQ(mvk_write_number(trigger, 1), 0);
  }
  // One change cycle, which must succeed.
  void cycle() { ASSERT_EQ(wait_changes(), 0); }
  // Cycles until nothing is pending (the wait limit ends an idle one), at most `limit`.
  void settle(unsigned limit = 200) {
    mvk_set_wait_limit_ms(1);
    for (unsigned i = 0; i <= limit; ++i) {
      const int result = wait_changes();
      if (result == 0 && g_task.wait_outcome == MV_WAKE_TIMEOUT) return;
    }
    ADD_FAILURE() << "the task does not rest";
  }

 private:
  PauseHandler previous_pause_ = nullptr;
  ClockHandler previous_clock_ = nullptr;
  CycleHook previous_hook_ = nullptr;
};

// 1. Messages that no station takes (a peer naming a wrong mailbox, refused queries) end
//    neither the pass nor the change cycle: a trigger of another station pulled each time is
//    served in the same cycle, 15 reads for 15 triggers.
TEST_F(LivenessTest, UnroutableMessagesDoNotStarveAnotherStation) {
  Station* plc = word_station("PLC1", {0});
  const TagRef trigger = read_trigger(plc);
  const TagRef stray = define("STRAY", MAILBOX_TABLE);
  for (int round = 0; round < 15; ++round) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(peer_send(PeerMessage{type_word(RECEIVE, OTHER_NODE), 0, stray,
                                      header_bytes(header_flags_for(2), 0, 0)}),
                0);
      ASSERT_EQ(peer_send(PeerMessage{type_word(QUERY, OTHER_NODE), 0, stray,
                                      header_bytes(3, 0, 0)}),
                0);
    }
    pull(trigger);
    cycle();
    EXPECT_TRUE(own_inbox().empty()) << "round " << round;
  }
  EXPECT_EQ(take_requests(plc), 15u) << "one read per trigger";
  EXPECT_EQ(g_exchange.refused, 150u);
  EXPECT_EQ(number(plc->block->status_tag), -1) << "the station's own status untouched";
}

// 2. Peers on nodes 2 and 3 that name their stations by the same reference each reach their
//    own station: a message from another node matches a row by node and reference together.
//    Entry 0 (own_mailbox) and the rows of unknown peers (0xFFFF twice) answer no other node.
TEST_F(LivenessTest, MessagesFromOtherNodesAreRoutedByNodeAndReference) {
  Station* a = word_station("NODE2", {0});
  Station* b = word_station("NODE3", {0});
  const TagRef shared = define("THEIR_REF", MAILBOX_TABLE);
  station_row(a->index)->peer_node = 2;
  station_row(a->index)->peer_mailbox = shared;
  station_row(b->index)->peer_node = 3;
  station_row(b->index)->peer_mailbox = shared;
  Station* unknown = word_station("UNKNOWN", {0});
  station_row(unknown->index)->peer_mailbox = TagRef{PEER_UNKNOWN, PEER_UNKNOWN};
  unknown->block->flags |= BLOCK_RECEIVE;
  for (Station* s : {a, b}) start_block_read(s);
  ASSERT_EQ(a->block->flags & BLOCK_READ_OUTSTANDING, BLOCK_READ_OUTSTANDING);
  ASSERT_EQ(b->block->flags & BLOCK_READ_OUTSTANDING, BLOCK_READ_OUTSTANDING);
  const auto reply_from = [&](uint8_t node, TagRef ref, int value) {
    return PeerMessage{type_word(READ_REPLY, node), 0, ref,
                       block_of(header_flags_for(2), 1, 0, words({value}))};
  };
  ASSERT_EQ(peer_send(reply_from(3, shared, 333)), 0);
  ASSERT_EQ(peer_send(reply_from(2, shared, 222)), 0);
  ASSERT_EQ(peer_send(reply_from(4, own_mailbox, 444)), 0);
  ASSERT_EQ(peer_send(PeerMessage{type_word(RECEIVE, 4), 0, TagRef{PEER_UNKNOWN, PEER_UNKNOWN},
                                  block_of(header_flags_for(2), 1, 0, words({555}))}),
            0);
  cycle();
  EXPECT_TRUE(own_inbox().empty());
  EXPECT_EQ(item_number(a, 0), 222);
  EXPECT_EQ(item_number(b, 0), 333);
  EXPECT_EQ(number(a->block->status_tag), 0);
  EXPECT_EQ(number(b->block->status_tag), 0);
  EXPECT_EQ(a->block->flags & BLOCK_READ_OUTSTANDING, 0) << "each read completed";
  EXPECT_EQ(b->block->flags & BLOCK_READ_OUTSTANDING, 0);
  EXPECT_EQ(item_number(unknown, 0), 0) << "no other node reaches an unknown peer's row";
  EXPECT_EQ(g_exchange.refused, 2u) << "own_mailbox and 0xFFFF from node 4: no station";
}

// 3. A continuous station keeps one read in flight whatever starts it: the hold release and the
//    query reply at start-up, a duplicated reply, an unasked QUERY_REPLY. Counted per round of
//    the peer answering what it was sent: always one request.
TEST_F(LivenessTest, AContinuousStationKeepsOneReadInFlight) {
  Station* st = word_station("CONT", {0});
  st->block->read_continuous = 1;
  station_row(st->index)->peer_mailbox = TagRef{PEER_UNKNOWN, PEER_UNKNOWN};
  const TagRef hold = watched(st, "_RHOLD", TAG_DIGITAL, on_read_hold);
  st->block->read_hold_state = 1;  // as loading leaves a watched hold tag
  // Start-up: the query reply and the hold tag's first value (0) in one cycle.
  query_reply(st);
  ASSERT_EQ(MV_SET_CHG(g_task.task_id, &hold, 1), 0);
  cycle();
  ASSERT_TRUE(peer_known(st));
  EXPECT_EQ(requests(st), 1u) << "start-up";
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(answer(st, round, round == 3 ? 2 : 1), 1u);  // round 3: the reply twice
    if (round == 5) query_reply(st);                        // unasked
    settle();
    EXPECT_EQ(requests(st), 1u);
    EXPECT_LE(st->block->reads_in_flight, 1u);
    EXPECT_EQ(item_number(st, 0), round);
  }
}

// 4. Reads in flight are counted: two triggers send two requests (the peer sees the same
//    requests as before), and both replies are stored and completed: the tags end with the
//    later read's data, nothing outstanding.
TEST_F(LivenessTest, ALaterReadsReplyIsStoredToo) {
  Station* plc = word_station("PLC1", {0});
  const TagRef trigger = read_trigger(plc);
  pull(trigger);
  cycle();
  pull(trigger);
  cycle();
  EXPECT_EQ(take_requests(plc), 2u);
  EXPECT_EQ(plc->block->reads_in_flight, 2u);
  ASSERT_EQ(peer_send(reply(plc, 111)), 0);
  ASSERT_EQ(peer_send(reply(plc, 222)), 0);
  mvk_write_number(plc->block->read_ready, 0);
  cycle();
  EXPECT_EQ(item_number(plc, 0), 222) << "the later read's data";
  EXPECT_EQ(number(plc->block->status_tag), 0);
  EXPECT_EQ(plc->block->reads_in_flight, 0u);
  EXPECT_EQ(plc->block->flags & BLOCK_READ_OUTSTANDING, 0);
  // A third reply answers nothing the task asked: dropped.
  ASSERT_EQ(peer_send(reply(plc, 333)), 0);
  cycle();
  EXPECT_EQ(item_number(plc, 0), 222);
}

// 5. A dropped reply: after the reply timeout the read completes with EXCH_E_NO_REPLY (status
//    posted) and the continuous station reads again; not a millisecond before.
TEST_F(LivenessTest, AMissingReplyTimesOutAndAContinuousStationReadsAgain) {
  Station* st = word_station("CONT", {0});
  st->block->read_continuous = 1;
  start_block_read(st);
  ASSERT_EQ(take_requests(st), 1u);  // the peer drops it
  g_now += 9999;
  settle();
  EXPECT_EQ(requests(st), 0u);
  EXPECT_EQ(number(st->block->status_tag), -1);
  g_now += 1;
  settle();
  EXPECT_EQ(number(st->block->status_tag), EXCH_E_NO_REPLY);
  EXPECT_EQ(number(st->block->read_sync), 1) << "completed";
  EXPECT_EQ(st->block->reads_in_flight, 1u) << "the new read";
  EXPECT_NE(message().find("missing after 10000 ms"), std::string::npos) << message();
  // With the timeout off ("-T0") a dropped reply waits for good, as the option says.
  g_task.reply_timeout_ms = 0;
  ASSERT_EQ(answer(st, 42), 1u);
  settle();
  EXPECT_EQ(item_number(st, 0), 42);
  EXPECT_EQ(number(st->block->status_tag), 0);
  ASSERT_EQ(take_requests(st), 1u);
  g_now += 1'000'000;
  settle();
  EXPECT_EQ(requests(st), 0u);
}

// 5. A write without its reply completes with EXCH_E_NO_REPLY after the timeout; a trigger
//    station's reads likewise, the timeout counted from the oldest request.
TEST_F(LivenessTest, UnansweredWritesAndTriggeredReadsTimeOut) {
  Station* plc = word_station("PLC1", {0});
  const TagRef trigger = read_trigger(plc);
  start_block_write(plc);
  EXPECT_EQ(plc->block->writes_in_flight, 1u);
  g_now += 4000;
  pull(trigger);
  cycle();
  EXPECT_EQ(take_requests(plc), 2u);
  g_now += 6000;  // the write's 10 s are up, not the read's
  settle();
  EXPECT_EQ(number(plc->block->status_tag), EXCH_E_NO_REPLY);
  EXPECT_EQ(plc->block->writes_in_flight, 0u);
  EXPECT_EQ(plc->block->reads_in_flight, 1u);
  mvk_write_number(plc->block->status_tag, -1);
  g_now += 3999;
  settle();
  EXPECT_EQ(number(plc->block->status_tag), -1);
  g_now += 1;
  settle();
  EXPECT_EQ(number(plc->block->status_tag), EXCH_E_NO_REPLY);
  EXPECT_EQ(plc->block->reads_in_flight, 0u);
  EXPECT_EQ(requests(plc), 0u) << "a trigger station does not read again by itself";
}

// 5. A continuous read refused by the kernel ("error 469": the peer's mailbox full) is tried
//    again after a back-off of 100 ms doubling to 5 s, until it goes out: over a minute of a
//    full mailbox a handful of tries, not one per cycle.
TEST_F(LivenessTest, ARefusedContinuousReadIsRetriedWithABackOff) {
  Station* st = word_station("CONT", {0});
  st->block->read_continuous = 1;
  mvk_set_mailbox_limit(st->dest_mailbox, 0);
  const unsigned long before = mvk_calls();
  start_block_read(st);
  std::vector<int64_t> tries;
  const int64_t start = g_now;
  int64_t last_sends = 1;
  for (int ms = 0; ms < 60'000; ms += 10) {
    g_now = start + ms;
    mvk_wake(TASK_NAME, MV_WAKE_TIMEOUT);  // one idle cycle, ended as the wait limit ends it
    ASSERT_EQ(wait_changes(), 0);
    const int64_t sends = static_cast<int64_t>(st->block->read_backoff_ms);
    if (sends != last_sends) tries.push_back(ms);
    last_sends = sends;
  }
  // Tries at 0 (the first), then 100, 300, 700, 1500, 3100, 6300 and every 5 s.
  ASSERT_GE(tries.size(), 5u);
  EXPECT_EQ(tries[0], 0);
  EXPECT_EQ(tries[1], 100);
  EXPECT_EQ(tries[2], 300);
  EXPECT_EQ(tries[3], 700);
  EXPECT_EQ(tries[4], 1500);
  EXPECT_EQ(st->block->read_backoff_ms, READ_BACKOFF_MAX_MS);
  EXPECT_LT(mvk_calls() - before, 6000u * 4) << "idle cycles only, no spinning sends";
  EXPECT_EQ(requests(st), 0u);
  EXPECT_NE(message().find("469"), std::string::npos) << message();
  // Room again: the next try goes out, and its reply ends the back-off.
  mvk_set_mailbox_limit(st->dest_mailbox, 1000);
  g_now += READ_BACKOFF_MAX_MS;
  settle();
  ASSERT_EQ(requests(st), 1u);
  ASSERT_EQ(answer(st, 5), 1u);
  settle();
  EXPECT_EQ(item_number(st, 0), 5);
  EXPECT_EQ(st->block->read_backoff_ms, 0u);
  EXPECT_EQ(requests(st), 1u) << "reading on at once";
}

// 6. A peer that answers every read with an error: the continuous station backs off (100 ms
//    doubling to 5 s) and "IMX_ERROR" is posted at most once a second with its count. Seven
//    seconds give seven requests and as many posts at most (unpaced: hundreds of each).
TEST_F(LivenessTest, APeerAnsweringEveryReadWithAnErrorIsAskedAndPostedAtAPace) {
  Station* st = word_station("CONT", {0});
  st->block->read_continuous = 1;
  const std::size_t lines_before = console_texts().size();
  start_block_read(st);
  std::size_t asked = 0;
  const int64_t start = g_now;
  for (int ms = 0; ms <= 7000; ms += 10) {
    g_now = start + ms;
    const std::size_t n = take_requests(st);
    asked += n;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(peer_send(from_peer(st, READ_ERROR, block_of(0x2003, 2, 0, words({77, 0})))), 0);
    }
    mvk_wake(TASK_NAME, MV_WAKE_TIMEOUT);
    ASSERT_EQ(wait_changes(), 0);  // the idle end of a wait serves the re-reads
    if (n > 0) {
      ASSERT_EQ(wait_changes(), 0) << "the pass";
    }
  }
  EXPECT_GE(asked, 5u);
  EXPECT_LE(asked, 8u);
  std::size_t posts = 0;
  const std::vector<std::string> lines = console_texts();
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    if (lines[i].find("error reply for station CONT") != std::string::npos) ++posts;
  }
  EXPECT_GE(posts, 4u);
  EXPECT_LE(posts, 8u);
  EXPECT_EQ(number(st->block->status_tag), 77);
  // A good reply ends the back-off: the next read goes out at once.
  g_now += READ_BACKOFF_MAX_MS;
  settle();
  ASSERT_EQ(answer(st, 9), 1u);
  settle();
  EXPECT_EQ(item_number(st, 0), 9);
  EXPECT_EQ(requests(st), 1u);
  EXPECT_EQ(st->block->read_backoff_ms, 0u);
}

// 7. A consumer that does not clear its receive sync tag: the station holds at most its share
//    of the mailbox, its oldest held RECEIVE dropped for each newer one (counted, posted), so
//    that the mailbox never fills and another station's replies are still taken; released,
//    the consumer gets the newest data.
TEST_F(LivenessTest, OneStationsHeldMessagesNeverStopAnother) {
  Station* slow = word_station("SLOW", {0});
  slow->block->flags |= BLOCK_RECEIVE;
  slow->block->rcv_sync = define("SLOW_CSYNC", TAG_ANALOG);
  const uint32_t user = station_user_word(slow);
  ASSERT_EQ(watch_tags(&slow->block->rcv_sync, &user, 1, on_rcv_sync), 0);
  ASSERT_EQ(mvk_write_number(slow->block->rcv_sync, 3), 0);  // the last data not yet taken
  cycle();
  ASSERT_EQ(slow->block->rcv_busy, 1u);
  Station* plc = word_station("PLC1", {0});
  const TagRef trigger = read_trigger(plc);
  mvk_set_mailbox_limit(own_mailbox, 40);
  const uint32_t limit = hold_limit();
  EXPECT_EQ(limit, HOLD_LIMIT_MAX);
  for (int value = 1; value <= 100; ++value) {
    ASSERT_EQ(peer_send(from_peer(slow, RECEIVE, block_of(header_flags_for(2), 1, 0, words({value})))),
              0)
        << "the mailbox has room: " << value;
    if (value % 10 == 0) {
      pull(trigger);
      cycle();
      ASSERT_EQ(answer(plc, value), 1u);
      cycle();
      EXPECT_EQ(item_number(plc, 0), value) << "the other station is served";
      EXPECT_LE(own_inbox().size(), limit);
    }
  }
  EXPECT_EQ(g_exchange.held_count, limit);
  EXPECT_EQ(g_exchange.held_dropped, 100u - limit);
  EXPECT_NE(message().find("SLOW"), std::string::npos) << message();
  // The consumer takes the data: the newest held ones come in order, the last one 100.
  for (uint32_t i = 0; i < limit; ++i) {
    ASSERT_EQ(mvk_write_number(slow->block->rcv_sync, 0), 0);
    cycle();
    EXPECT_EQ(item_number(slow, 0), 100 - limit + 1 + i);
  }
  EXPECT_TRUE(own_inbox().empty());
}

// 8. A big-endian word peer that swaps its header (and marks it swapped): read as the word it
//    is, with only `swap` or with `swap` and `lsb_first` set.
TEST_F(LivenessTest, AByteSwappedHeaderIsReadAsTheWordPeerSentIt) {
  Station* plc = word_station("PLC1", {0});
  for (const uint16_t flags : {uint16_t{0x2103}, uint16_t{0x2303}}) {
    SCOPED_TRACE(flags);
    start_block_read(plc);
    ASSERT_EQ(take_requests(plc), 1u);
    const Bytes data = {static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags),
                        0x00, 0x01,   // count 1
                        0x00, 0x00,   // start 0
                        0x00, 0x00,   // no descriptor
                        0x03, 0xE8};  // 1000, most significant byte first
    PeerMessage message = from_peer(plc, READ_REPLY, data);
    message.type_word = type_word(READ_REPLY, OTHER_NODE, true);
    ASSERT_EQ(peer_send(message), 0);
    set_item(plc, 0, 0);
    settle();
    EXPECT_EQ(item_number(plc, 0), 1000);
    EXPECT_EQ(number(plc->block->status_tag), 0);
  }
}

// 11. A read whose items need more than the 4112 payload bytes (1100 REAL32 on a 4-byte peer)
//     is refused as such a write is: "IMX_BLOCK_SIZE", completion 56, nothing sent; 1028 of
//     them (4112 bytes) are read.
TEST_F(LivenessTest, AReadPastTheMessageBufferIsRefused) {
  const struct {
    uint32_t elements;
    bool sent;
  } cases[] = {{1100, false}, {1028, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    Station* st = station_with_items("BIG" + std::to_string(c.elements),
                                     {{TAG_REAL, REAL32, 0, 0, c.elements}});
    st->on_message = handle_station_message;
    st->block->status_tag = define((std::string(st->name) + "_STATUS").c_str(), TAG_ANALOG);
    mvk_write_number(st->block->status_tag, -1);
    learn(st, 4, 0, static_cast<uint16_t>(c.elements));
    start_block_read(st);
    EXPECT_EQ(requests(st), c.sent ? 1u : 0u);
    EXPECT_EQ(number(st->block->status_tag), c.sent ? -1 : EXCH_E_TOO_LONG);
    if (!c.sent) {
      EXPECT_NE(message().find("4400"), std::string::npos) << message();
    }
  }
}

}  // namespace
}  // namespace sb
