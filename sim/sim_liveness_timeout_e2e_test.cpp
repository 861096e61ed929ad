// End to end, a continuous station that meets a silent or refusing peer, or a peer that answers
// every read with an error: its reads go on at a bounded rate, its status says what happens,
// and the log and the status tags are paced.
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

// The continuous station, its peer's word a steady 500.
const std::string CONTINUOUS = std::string(CONTINUOUS_PLC) + R"([[peers.values]]
address = 0
generator = "counter"
start = 500
step = 0
)";

class SimContinuous : public SimEndToEnd {
 protected:
  const StationLiveness& live() { return g_run.view.stations.at(0).live; }
};

// One dropped reply: with a reply timeout of 1 s the read completes as missing and the station
// reads again; data moves before and after.
TEST_F(SimContinuous, ADroppedReplyTimesOutAndTheStationReadsAgain) {
  const std::string timeline = R"(
[[timeline]]
at = 0.5
fault = "drop"
peer = "PLC_MBX"
on = "read"
times = 1
[[timeline]]
at = 1.4
expect_rate = "ST_PLC"
of = "data"
window = 0.7                # the reply never comes: nothing stored while the station waits
high = 0
[[timeline]]
at = 2.4
expect_rate = "ST_PLC"
of = "data"
window = 0.6
low = 5
[[timeline]]
at = 2.4
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(CONTINUOUS + timeline, 2.5, "-T1"), 0) << failures();
  expect_clean_stop();
  EXPECT_LE(live().most_reads_in_flight, 1u);
  EXPECT_GE(live().longest_without_data_s, 0.9);  // the wait for the timeout
  EXPECT_LT(live().longest_without_data_s, 1.6);
}

// A refused send (the kernel's "mailbox full", 69: "error 469"): the station retries with a
// back-off instead of stopping for good.
TEST_F(SimContinuous, ARefusedSendIsRetriedAndTheStationReadsAgain) {
  const std::string timeline = R"(
[[timeline]]
at = 0.5
fail = "MV_WRITE_MBX"
number = 69
times = 2
[[timeline]]
at = 2.0
expect_rate = "ST_PLC"
of = "data"
window = 0.6
low = 5
[[timeline]]
at = 2.0
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(CONTINUOUS + timeline, 2.1, "-T1"), 0) << failures();
  expect_clean_stop();
}

// An error reply to every read: the re-reads back off (100 ms doubling to 5 s), so requests,
// status writes and status posts stay a few a second, not hundreds.
TEST_F(SimContinuous, AnErrorReplyToEveryReadBacksOffAndIsPaced) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
fault = "error"
peer = "PLC_MBX"
on = "read"
number = 77
[[timeline]]
at = 2.5
expect_rate = "ST_PLC"
of = "requests"
window = 1.5
high = 5
[[timeline]]
at = 2.5
expect_rate = "ST_PLC"
of = "statuses"
window = 1.5
high = 5
[[timeline]]
at = 2.5
expect = "STATUS"
value = 77
)";
  EXPECT_EQ(run(CONTINUOUS + timeline, 2.6, "-l1"), 0) << failures();
  expect_clean_stop();
  EXPECT_LE(g_run.view.task_live.peak_posts_per_s, 4);
}

}  // namespace
}  // namespace sb::sim
