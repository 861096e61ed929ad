// End to end, one run per peer fault (and a few kin of them): the fault at the start or from
// the timeline, a transfer that meets it, then one that works. Each asserts what the timeline
// expects, that the tags the task keeps are never values the peer did not send, that the fault
// changed a message, and that the task went on and stopped on request.
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

class SimFaults : public SimEndToEnd {};

TEST_F(SimFaults, AnErrorReplyBecomesTheStatusAndTheNextReadSucceeds) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "read"
number = 77
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
pulse = "READ"
[[timeline]]
at = 0.6
expect = "STATUS"
value = 77
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, AWriteErrorReplyBecomesTheWritingStationsStatus) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "write"
number = 71
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
set = "SP"
value = 5
[[timeline]]
at = 0.6
expect = "OUT_STATUS"
value = 71
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.8), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, ADelayedReplyArrivesLateAndIsStored) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "delay"
on = "read"
number = 400
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.5
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.0
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, ADroppedRequestLeavesTheTagsAndTheNextTriggerReads) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "drop"
on = "read"
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 0.6
expect = "STATUS"
value = -1
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, ADuplicatedReplyIsStoredOnceAndLeavesNothingBehind) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "duplicate"
on = "read"
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  TagRef own{};
  ASSERT_EQ(mvk_find_tag("TAGRELAY_MBX", &own), 0);
  EXPECT_TRUE(mvk_mailbox_messages(own).empty());  // the second copy was taken and dropped
  EXPECT_EQ(g_run.peers[0].stats.answered, 4u);    // two query replies, the read reply twice
}

TEST_F(SimFaults, ATruncatedBlockStoresOnlyTheItemsItHolds) {
  // Two payload bytes: LEVEL (word 0) is in them, TOTAL (words 2-3) is not and keeps 7.
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "truncate"
on = "read"
number = 2
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "TOTAL"
value = 7
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, AReplyNamingTheWrongMailboxIsDroppedAndTheNextReadWorks) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "wrong_mailbox"
on = "read"
times = 1
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
every = 0.5
until = 0.9                # nothing on its way when the run ends
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.1
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.1
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.3), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
  TagRef own{};
  ASSERT_EQ(mvk_find_tag("TAGRELAY_MBX", &own), 0);
  EXPECT_TRUE(mvk_mailbox_messages(own).empty());
}

TEST_F(SimFaults, ASwappedHeaderIsSwappedBackByTheTask) {
  // swap and lsb_first: the flags' high byte 0x23 leads the swapped header, its low four bits
  // 3, so the task recognises the swapped header and turns it back.
  const std::string peer = plc(R"(
swap = true
lsb_first = true
[[peers.faults]]
kind = "swap_header"
on = "read"
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.7
expect = "LEVEL"
value = 500
[[timeline]]
at = 0.7
expect = "TOTAL"
value = 70000
[[timeline]]
at = 0.7
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + peer + timeline, 0.9), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}

TEST_F(SimFaults, ANewElementSizeFromAQueryReplyIsTakenForTheNextRead) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
fault = "resize"
peer = "PLC_MBX"
number = 4
[[timeline]]
at = 0.6
pulse = "READ"
[[timeline]]
at = 0.6
set = "SP"
value = 9
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.0
expect = "TOTAL"
value = 70000
[[timeline]]
at = 1.0
expect = "STATUS"
value = 0
[[timeline]]
at = 1.0
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  // The set point went to element 6 of the long-element block: bytes 24..27.
  EXPECT_EQ(g_run.peers[0].config.geometry.element_size, 4);
  EXPECT_EQ(g_run.peers[0].memory[24], 9);
}

TEST_F(SimFaults, AFullPeerMailboxRefusesRequestsUntilThePeerTakesThemAgain) {
  const std::string timeline = R"(
[[timeline]]
at = 0.2
fault = "mailbox_full"
peer = "PLC_MBX"
number = 1
[[timeline]]
at = 0.3
set = "SP"
value = 3
[[timeline]]
at = 0.4
set = "SP"
value = 4
[[timeline]]
at = 0.6
clear = "PLC_MBX"
[[timeline]]
at = 0.8
pulse = "READ"
[[timeline]]
at = 1.2
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.2
expect = "STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.4), 0) << failures();
  expect_clean_stop();
  // The first write waited in the full mailbox and was stored once the peer went on; the
  // second found the mailbox full and was refused by the kernel, so the device keeps 3.
  EXPECT_EQ(g_run.peers[0].memory[12], 3);
}



TEST_F(SimFaults, ARepeatedQueryReplyLeavesArrayElementsInPlace) {
  const std::string description = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "PLC_MBX"
kind = "mailbox"
[[tags]]
name = "ST_PLC"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "TOT"
kind = "long"
dims = [3]
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_PLC"
read_trigger = "READ"
[[station_tables.stations.items]]
tag = "TOT[0]"
address = 0
count = 3
conversion = "LONG"
[[peers]]
mailbox = "PLC_MBX"
node = 2
count = 8
[[peers.values]]
address = 0
generator = "counter"
encoding = "int32"
start = 100
step = 0
[[peers.values]]
address = 2
generator = "counter"
encoding = "int32"
start = 200
step = 0
[[peers.values]]
address = 4
generator = "counter"
encoding = "int32"
start = 300
step = 0
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.6
expect = "TOT[1]"
value = 200
[[timeline]]
at = 0.7
fault = "resize"
peer = "PLC_MBX"
number = 2
[[timeline]]
at = 0.9
pulse = "READ"
[[timeline]]
at = 1.2
expect = "TOT[1]"
value = 200
[[timeline]]
at = 1.2
expect = "TOT[2]"
value = 300
)";
  EXPECT_EQ(run(description, 1.4), 0) << failures();
  expect_clean_stop();
}

TEST_F(SimFaults, AReadTriggeredBeforeADelayedQueryReplyIsSentWhenTheReplyComes) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "delay"
on = "query"
number = 500
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.2
pulse = "READ"
[[timeline]]
at = 0.4
expect = "LEVEL"
value = 7
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}
TEST_F(SimFaults, AQueryErrorLeavesTheStationWaitingUntilAQueryReplyTeachesItThePeer) {
  const std::string peer = plc(R"(
[[peers.faults]]
kind = "error"
on = "query"
number = 5
times = 2
)");
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.6
expect = "LEVEL"
value = 7
[[timeline]]
at = 0.7
fault = "resize"
peer = "PLC_MBX"
number = 2
[[timeline]]
at = 1.0
expect = "LEVEL"
value = 500
)";
  EXPECT_EQ(run(BASE + peer + timeline, 1.2), 0) << failures();
  expect_clean_stop();
  expect_fault_met();
}
TEST_F(SimFaults, AReceiveErrorBecomesTheReceivingStationsStatus) {
  const std::string d = std::string(OWN_NODE) + R"(
[[timeline]]
at = 0.3
fault = "error"
peer = "METER_MBX"
number = 33
times = 1
[[timeline]]
at = 0.55
expect = "M_STATUS"
value = 33
[[timeline]]
at = 0.95
expect = "M_STATUS"
value = 0
)";
  EXPECT_EQ(run(d, 1.1), 0) << failures();
  expect_clean_stop();
}

}  // namespace
}  // namespace sb::sim
