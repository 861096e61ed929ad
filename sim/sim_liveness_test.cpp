#include "sim/sim_liveness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/task_context.h"

namespace sb::sim {
namespace {

constexpr uint16_t READ_REQUEST = 2, READ_REPLY = 3, QUERY = 0;

// One station fed by hand at a clock of the test's: hours of a run's bookkeeping in moments.
struct LongRun : ::testing::Test {
  void SetUp() override {
    LivenessStationSpec shape;
    shape.name = "ST_A";
    shape.mailbox = TagRef{MAILBOX_TABLE, 7};
    shape.has_status = true;
    shape.status = TagRef{TAG_ANALOG, 1};
    shape.items = {TagRef{TAG_ANALOG, 2}};
    shape.completions = {TagRef{TAG_ANALOG, 1}, TagRef{TAG_DIGITAL, 3}};  // status, ready
    liveness_prepare({shape}, {}, &message, &monitor);
    monitor.clock = [this] { return now; };
  }

  void put(uint16_t type) {
    MailboxEnvelope e{};
    e.type_word = type;
    e.mailbox = TagRef{MAILBOX_TABLE, 7};
    liveness_observe_kernel(MvkEvent{MvkEventKind::PUT, TASK_NAME, e.mailbox, &e, false, 0},
                            &monitor);
  }
  void put_by(const char* task, uint16_t type) {
    MailboxEnvelope e{};
    e.type_word = type;
    e.mailbox = TagRef{MAILBOX_TABLE, 7};
    liveness_observe_kernel(MvkEvent{MvkEventKind::PUT, task, TagRef{MAILBOX_TABLE, 1}, &e,
                                     false, 0},
                            &monitor);
  }
  void take_reply() {
    MailboxEnvelope e{};
    e.type_word = READ_REPLY;
    e.mailbox = TagRef{MAILBOX_TABLE, 7};
    e.sender = 3;
    liveness_observe_kernel(MvkEvent{MvkEventKind::TAKE, TASK_NAME, TagRef{MAILBOX_TABLE, 1}, &e,
                                     false, 0},
                            &monitor);
  }
  void write(TagRef ref) {
    liveness_observe_kernel(MvkEvent{MvkEventKind::WRITE, TASK_NAME, ref, nullptr, true, ++call},
                            &monitor);
  }

  // A read trip every 0.2 s from `from` up to `to`: request, reply, data and status; no data
  // stored within [gap_from, gap_to).
  void trips(long from_tick, long to_tick, long gap_from = -1, long gap_to = -1) {
    for (long tick = from_tick; tick < to_tick; ++tick) {
      now = tick * 0.2 + 0.01;
      put(READ_REQUEST);
      ++requests;
      take_reply();
      if (tick < gap_from || tick >= gap_to) {
        write(TagRef{TAG_ANALOG, 2});
        ++stores;
      }
      write(TagRef{TAG_ANALOG, 1});
      ++statuses;
    }
  }

  TagRef message{TAG_MESSAGE, 0};
  LivenessMonitor monitor;
  double now = 0;
  uint64_t call = 0;
  uint32_t requests = 0, stores = 0, statuses = 0;
};

TEST_F(LongRun, HoursKeepTheBucketsBoundedAndTheRunsFiguresExact) {
  // Hour 0 to 1: the ring fills; its bytes are the bound from there on.
  trips(0, 18000);
  const std::size_t hour = liveness_bucket_bytes(monitor);
  const std::size_t bound = 7 * LIVENESS_RING_BUCKETS * sizeof(uint32_t);  // 6 measures, posts
  EXPECT_LE(hour, bound);
  // A burst of 37 queries within one bucket at 2 h (with the second's 5 reads: 42), two
  // minutes without data at 3 h, four status posts together at 4 h.
  trips(18000, 36000);
  EXPECT_EQ(liveness_bucket_bytes(monitor), hour) << "no growth after the ring's span";
  now = 7200.05;
  for (int k = 0; k < 37; ++k) put(QUERY);
  requests += 37;
  trips(36000, 54000);
  trips(54000, 72000, 54000, 54617);  // stores stop after 10799.81, resume at 10923.41
  now = 14400.15;
  for (int k = 0; k < 4; ++k) write(message);
  trips(72000, 108000);  // to 6 h

  EXPECT_LE(liveness_bucket_bytes(monitor), bound);
  const StationLiveness f = liveness_figures(&monitor, 0);
  EXPECT_EQ(f.requests, requests);
  EXPECT_EQ(f.reads, 108000u);
  EXPECT_EQ(f.data, stores);
  EXPECT_EQ(f.statuses, statuses);
  EXPECT_DOUBLE_EQ(f.peak_requests_per_s, 42);
  EXPECT_DOUBLE_EQ(f.peak_statuses_per_s, 5);
  EXPECT_EQ(f.most_reads_in_flight, 1u);
  EXPECT_NEAR(f.longest_without_data_s, 123.6, 1e-6);
  EXPECT_NEAR(f.requests_per_s, requests / now, 1e-9);
  const TaskLiveness t = liveness_task_figures(&monitor);
  EXPECT_EQ(t.posts, 4u);
  EXPECT_DOUBLE_EQ(t.peak_posts_per_s, 4);

  // Windows within the ring are exact; one reaching back past it is cut to the ring's span.
  EXPECT_DOUBLE_EQ(liveness_rate(&monitor, 0, RateMeasure::READS, now - 2, now), 5);
  EXPECT_DOUBLE_EQ(liveness_rate(&monitor, 0, RateMeasure::IN_FLIGHT, now - 2, now), 1);
  EXPECT_NEAR(liveness_rate(&monitor, 0, RateMeasure::READS, 0, now), 5, 0.01);
}

// Round trips from the kernel's own times: request put to the next completion write.
TEST_F(LongRun, RoundTripsRunFromTheRequestsPutToTheNextCompletionWrite) {
  const struct {
    const char* what;
    std::vector<std::pair<double, int>> steps;  // (time, 0 read put, 1 status write, 2 ready
                                                //  write, 3 a peer's RECEIVE, 4 QUERY put)
    double last_ms;
    uint32_t count;
  } cases[] = {
      {"read, then status", {{1.000, 0}, {1.005, 1}}, 5, 1},
      {"the first completion write ends it", {{1.000, 0}, {1.002, 2}, {1.009, 1}}, 2, 1},
      {"a second request before the report: timed from the first",
       {{1.000, 0}, {1.100, 0}, {1.300, 1}},
       300,
       1},
      {"a RECEIVE from the peer", {{2.000, 3}, {2.004, 1}}, 4, 1},
      {"a QUERY is not timed", {{1.000, 4}, {1.050, 1}}, -1, 0},
      {"a write without a request is no trip", {{1.000, 0}, {1.005, 1}, {1.500, 1}}, 5, 1},
      {"two trips: the last", {{1.000, 0}, {1.005, 1}, {2.000, 0}, {2.020, 2}}, 20, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [at, step] : c.steps) {
      now = at;
      if (step == 0) put(READ_REQUEST);
      if (step == 1) write(TagRef{TAG_ANALOG, 1});
      if (step == 2) write(TagRef{TAG_DIGITAL, 3});
      if (step == 3) put_by("PEER_METER", 7);
      if (step == 4) put(QUERY);
    }
    const LivenessRtt rtt = liveness_rtt(&monitor, 0);
    EXPECT_NEAR(rtt.last_ms, c.last_ms, 1e-6);
    EXPECT_EQ(rtt.count, c.count);
  }
}

TEST_F(LongRun, ASilenceLongerThanTheRingKeepsPeaksAndInFlight) {
  trips(0, 100);
  now = 20.05;
  put(READ_REQUEST);  // sent, never answered
  now = 20.07;
  for (int k = 0; k < 9; ++k) put(QUERY);  // 4 reads + 1 + 9 in the second ending here
  const std::size_t bound = 7 * LIVENESS_RING_BUCKETS * sizeof(uint32_t);
  now = 20 + 3 * 3600;  // three hours of nothing
  EXPECT_DOUBLE_EQ(liveness_rate(&monitor, 0, RateMeasure::REQUESTS, now - 10, now), 0);
  EXPECT_DOUBLE_EQ(liveness_rate(&monitor, 0, RateMeasure::IN_FLIGHT, now - 10, now), 1)
      << "the unanswered read is in flight throughout";
  put(READ_REQUEST);
  EXPECT_LE(liveness_bucket_bytes(monitor), bound);
  const StationLiveness f = liveness_figures(&monitor, 0);
  EXPECT_EQ(f.requests, 100u + 1 + 9 + 1);
  EXPECT_DOUBLE_EQ(f.peak_requests_per_s, 14);
  EXPECT_EQ(f.most_reads_in_flight, 2u);
  EXPECT_NEAR(f.longest_without_data_s, now - 19.81, 1e-6);
  EXPECT_DOUBLE_EQ(liveness_rate(&monitor, 0, RateMeasure::IN_FLIGHT, now - 1, now + 0.1), 2);
}

}  // namespace
}  // namespace sb::sim
