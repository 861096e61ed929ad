#include "exchange/handshake.h"

#include <gtest/gtest.h>

#include "exchange/station_fixture.h"

namespace sb {
namespace {

using testing::StationTest;

TaskValue word_value(uint16_t word) {
  TaskValue value{};
  std::memcpy(value.bytes, &word, sizeof word);
  return value;
}

class HandshakeTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    station = station_with_items("PLC1", {{TAG_ANALOG, WORD, 0}});
    block = station->block;
    user = station_user_word(station);
  }

  // The station's control tags of the kinds given, the hold and sync tags watched as loading
  // watches them.
  void control_tags(int status_kind = TAG_ANALOG, int sync_kind = TAG_ANALOG,
                    int ready_kind = TAG_DIGITAL) {
    block->status_tag = define("PLC1_STATUS", status_kind);
    const char* kinds[] = {"READ", "WRITE", "RCV"};
    TagRef* syncs[] = {&block->read_sync, &block->write_sync, &block->rcv_sync};
    TagRef* readies[] = {&block->read_ready, &block->write_ready, &block->rcv_ready};
    WatchCallback sync_callbacks[] = {on_read_sync, on_write_sync, on_rcv_sync};
    for (int k = 0; k < 3; ++k) {
      *syncs[k] = define(("PLC1_" + std::string(kinds[k]) + "_SYNC").c_str(), sync_kind);
      *readies[k] = define(("PLC1_" + std::string(kinds[k]) + "_READY").c_str(), ready_kind);
      ASSERT_EQ(watch_tags(syncs[k], &user, 1, sync_callbacks[k]), 0);
    }
  }

  Station* station = nullptr;
  StationBlock* block = nullptr;
  uint32_t user = 0;
};

// What a consumer watching the sync tag sees when it is dispatched.
struct SeenAtSync {
  double status = -1;
  double ready = -1;
  int calls = 0;
};
SeenAtSync g_seen;
TagRef g_status_tag, g_ready_tag;
int record_at_sync(uint32_t, TaskValue) {
  ++g_seen.calls;
  mvk_read_number(g_status_tag, &g_seen.status);
  mvk_read_number(g_ready_tag, &g_seen.ready);
  return 0;
}

TEST_F(HandshakeTest, StatusThenSyncDispatchedAtOnceThenReady) {
  control_tags();
  g_seen = {};
  g_status_tag = block->status_tag;
  g_ready_tag = block->read_ready;
  ASSERT_EQ(watch_tags(&block->read_sync, nullptr, 1, record_at_sync), 0);
  report_completion(station, TRANSFER_READ, 411);
  EXPECT_EQ(g_seen.calls, 1);     // dispatched inside report_completion
  EXPECT_EQ(g_seen.status, 411);  // the status was in place
  EXPECT_EQ(g_seen.ready, 0);     // the ready tag not yet
  EXPECT_EQ(number(block->read_ready), 1);
  EXPECT_EQ(block->read_busy, 1u);  // the station's own sync callback ran as well
  EXPECT_EQ(message(), "");
}

TEST_F(HandshakeTest, EachKindWritesItsOwnSyncValueAndForcesItsReadyTag) {
  struct Case {
    TransferKind kind;
    int sync_kind;
    double sync_value;
    TagRef StationBlock::*sync;
    TagRef StationBlock::*ready;
    uint32_t StationBlock::*busy;
  } cases[] = {
      {TRANSFER_READ, TAG_ANALOG, 1, &StationBlock::read_sync, &StationBlock::read_ready,
       &StationBlock::read_busy},
      {TRANSFER_WRITE, TAG_ANALOG, 2, &StationBlock::write_sync, &StationBlock::write_ready,
       &StationBlock::write_busy},
      {TRANSFER_RECEIVE, TAG_ANALOG, 3, &StationBlock::rcv_sync, &StationBlock::rcv_ready,
       &StationBlock::rcv_busy},
      {TRANSFER_WRITE, TAG_DIGITAL, 1, &StationBlock::write_sync, &StationBlock::write_ready,
       &StationBlock::write_busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " sync kind " << c.sync_kind);
    TearDown();
    SetUp();
    control_tags(TAG_ANALOG, c.sync_kind);
    ASSERT_EQ(mvk_write_number(block->*c.ready, 1), 0);  // still 1 from the last transfer
    change_pending(block->*c.ready);                     // consumed, as a change cycle would
    report_completion(station, c.kind, 0);
    EXPECT_EQ(number(block->*c.sync), c.sync_value);
    EXPECT_TRUE(change_pending(block->*c.ready));  // forced: a consumer sees every completion
    EXPECT_EQ(block->*c.busy, 1u);
    // The other kinds' tags stay as they were.
    for (const Case& other : cases) {
      if (other.kind != c.kind) {
        EXPECT_EQ(number(block->*other.sync), 0);
      }
    }
  }
}

TEST_F(HandshakeTest, TagsOfTheWrongKindOrNotConfiguredAreLeftAlone) {
  // A digital status tag and an analog ready tag are never written; sync still is.
  control_tags(TAG_DIGITAL, TAG_ANALOG, TAG_ANALOG);
  report_completion(station, TRANSFER_READ, 1);
  EXPECT_EQ(number(block->status_tag), 0);
  EXPECT_EQ(number(block->read_ready), 0);
  EXPECT_EQ(number(block->read_sync), 1);
  // Without any control tags nothing fails.
  Station* bare = station_with_items("PLC2", {});
  report_completion(bare, TRANSFER_WRITE, 5);
  EXPECT_EQ(message(), "");
}

TEST_F(HandshakeTest, FailedWritesAreReportedAndTheRestStillHappens) {
  struct Case {
    const char* what;
    const char* operation;
    bool with_status_tag;  // without it, the first MV_WRITE is the sync tag's
    const char* key;
    double sync, ready;
    uint32_t busy;
  } cases[] = {
      {"status write fails", "MV_WRITE", true, "MV_WRITE", 1, 1, 1},
      // The sync tag is dispatched all the same: its callback reads the 0 it still holds.
      {"sync write fails", "MV_WRITE", false, "MV_WRITE", 0, 1, 0},
      {"ready write fails", "MV_F_WRITE", true, "MV_F_WRITE", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    control_tags();
    if (!c.with_status_tag) block->status_tag = TagRef{TAGREF_UNSET, 0};
    block->read_busy = 7;
    mvk_fail_next(c.operation, 1, 13);
    report_completion(station, TRANSFER_READ, 469);
    EXPECT_EQ(message(), c.key);
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(number(block->read_sync), c.sync);
    EXPECT_EQ(number(block->read_ready), c.ready);
    EXPECT_EQ(block->read_busy, c.busy);
  }
  // The status value itself, when only the ready write failed.
  EXPECT_EQ(number(block->status_tag), 469);
}

TEST_F(HandshakeTest, ReleasingASyncTagMakesTheNextPassStartAtTheHead) {
  struct Case {
    int (*callback)(uint32_t, TaskValue);
    uint32_t StationBlock::*busy;
  } cases[] = {{on_read_sync, &StationBlock::read_busy},
               {on_write_sync, &StationBlock::write_busy},
               {on_rcv_sync, &StationBlock::rcv_busy}};
  for (const Case& c : cases) {
    g_exchange.held_count = 3;
    EXPECT_EQ(c.callback(user, word_value(2)), 0);
    EXPECT_EQ(block->*c.busy, 1u);
    EXPECT_EQ(g_exchange.held_count, 3u);  // a set sync tag holds, it does not release
    EXPECT_FALSE(change_pending(own_mailbox));
    EXPECT_EQ(c.callback(user, word_value(0)), 0);
    EXPECT_EQ(block->*c.busy, 0u);
    EXPECT_EQ(g_exchange.held_count, 0u);
    // The next change cycle runs a pass over the held messages.
    EXPECT_TRUE(change_pending(own_mailbox));
  }
  // A release whose marking fails still lets the held messages be examined again.
  g_exchange.held_count = 3;
  mvk_fail_next("MV_SET_CHG", 1, 13);
  EXPECT_EQ(on_read_sync(user, word_value(0)), 0);
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(message(), "MV_SET_CHG");
}

TEST_F(HandshakeTest, HoldTagsFollowTheirValue) {
  struct Case {
    int (*callback)(uint32_t, TaskValue);
    uint32_t StationBlock::*hold;
  } cases[] = {{on_read_hold, &StationBlock::read_hold_state},
               {on_write_hold, &StationBlock::write_hold_state},
               {on_rcv_hold, &StationBlock::rcv_hold_state}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.callback(user, word_value(0x8000)), 0);
    EXPECT_EQ(block->*c.hold, 1u);
    EXPECT_EQ(c.callback(user, word_value(0)), 0);
    EXPECT_EQ(block->*c.hold, 0u);
  }
}

TEST_F(HandshakeTest, ReleasingTheReadHoldOfAContinuousStationReadsAtOnce) {
  learn(station, 2, 0, 1);  // peer on another node
  struct Case {
    const char* what;
    uint8_t continuous;
    uint16_t before, after;
    std::size_t requests;
  } cases[] = {
      {"continuous, released", 1, 1, 0, 1},
      {"continuous, not held before", 1, 0, 0, 0},
      {"continuous, held again", 1, 1, 1, 0},
      {"read trigger, released", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    block->read_continuous = c.continuous;
    on_read_hold(user, word_value(c.before));
    const std::size_t before = sent(station).size();
    on_read_hold(user, word_value(c.after));
    const auto messages = sent(station);
    ASSERT_EQ(messages.size() - before, c.requests);
    if (c.requests != 0) {
      EXPECT_EQ(field_get(messages.back().envelope.type_word, TW_MSG_TYPE), READ_REQUEST);
      EXPECT_NE(block->flags & BLOCK_READ_OUTSTANDING, 0);
    }
  }
}

TEST_F(HandshakeTest, UserWordsThatNameNoStationDoNothing) {
  EXPECT_EQ(on_read_sync(999, word_value(0)), 0);
  EXPECT_EQ(on_read_hold(999, word_value(1)), 0);
  EXPECT_EQ(on_rcv_hold(0, word_value(1)), 0);  // entry 0 has no block
}

}  // namespace
}  // namespace sb
