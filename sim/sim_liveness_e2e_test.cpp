// End to end, rates and liveness under misbehaving peers: each run states in its timeline how
// often the task must ask and store, and how many reads may be in flight, beside the values.
// The figures come from the kernel's traffic (sim_liveness.h), not from the task's own word.
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

class SimLiveness : public SimEndToEnd {
 protected:
  const StationLiveness& live(const char* station) {
    for (const StationView& s : g_run.view.stations) {
      if (s.name == station) return s.live;
    }
    ADD_FAILURE() << station;
    return g_run.view.stations.at(0).live;
  }
};

// A healthy run measures what it should: a trigger every 0.2 s is five reads and five stores a
// second, one read in flight at most, data never older than the trigger period (plus a trip).
TEST_F(SimLiveness, ATriggeredStationReadsAndStoresAtItsTriggersRate) {
  const std::string timeline = R"(
[[timeline]]
at = 0.2
every = 0.2
pulse = "READ"
pulse_ms = 50
[[timeline]]
at = 1.4
expect_rate = "ST_PLC"
of = "reads"
window = 1
low = 4
high = 6
[[timeline]]
at = 1.4
expect_rate = "ST_PLC"
of = "data"
window = 1
low = 4
high = 6
[[timeline]]
at = 1.4
expect_rate = "ST_PLC"
of = "in_flight"
window = 1
high = 1
[[timeline]]
at = 0
expect_change = "STATUS"      # -1 until the first read completes
within = 0.6
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.5), 0) << failures();
  expect_clean_stop();
  EXPECT_EQ(live("ST_PLC").most_reads_in_flight, 1u);
  EXPECT_LT(live("ST_PLC").longest_without_data_s, 0.6);  // the start-up, then 0.2 s apart
  EXPECT_GE(live("ST_PLC").statuses, 5u);
  EXPECT_EQ(live("ST_OUT").writes, 0u);
  EXPECT_EQ(live("ST_OUT").reads, 0u);
}

// Messages that no station takes, 100 a second, must not starve the station next to them: the
// flood is refused message by message and the triggers are all served. One kind per case.
TEST_F(SimLiveness, AFloodOfMessagesNoStationTakesLeavesTheOtherStationsServed) {
  for (const char* kind : {"any", "query", "read"}) {
    SCOPED_TRACE(kind);
    const std::string noise = std::string(R"(
[[tags]]
name = "NOISE_MBX"
kind = "mailbox"
[[peers]]
mailbox = "NOISE_MBX"
node = 4
[[peers.faults]]
kind = "flood"
on = ")") + kind + R"("
number = 100
)";
    const std::string timeline = R"(
[[timeline]]
at = 0.2
every = 0.2
pulse = "READ"
pulse_ms = 50
[[timeline]]
at = 1.4
expect_rate = "ST_PLC"
of = "data"
window = 1
low = 4
[[timeline]]
at = 1.4
expect = "LEVEL"
value = 500
[[timeline]]
at = 1.4
expect = "STATUS"
value = 0
)";
    EXPECT_EQ(run(BASE + noise + plc() + timeline, 1.5), 0) << failures();
    expect_clean_stop();
    EXPECT_GT(g_run.peers[0].stats.flooded, 100u);
    TearDown();
    SetUp();
  }
}

// Two peers on nodes 2 and 3 name their stations by the same reference: each station gets its
// own peer's data, and both keep completing.
TEST_F(SimLiveness, TwoPeersNamingTheirStationsAlikeEachFeedTheirOwn) {
  const std::string description = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "A_MBX"
kind = "mailbox"
[[tags]]
name = "B_MBX"
kind = "mailbox"
[[tags]]
name = "ST_A"
kind = "mailbox"
[[tags]]
name = "ST_B"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "A_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "B_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "A_LEVEL"
kind = "analog"
[[tags]]
name = "B_LEVEL"
kind = "analog"
[[station_tables]]
dest_mailbox = "A_MBX"
[[station_tables.stations]]
mailbox = "ST_A"
read_trigger = "READ"
status_tag = "A_STATUS"
[[station_tables.stations.items]]
tag = "A_LEVEL"
address = 0
conversion = "WORD"
[[station_tables]]
dest_mailbox = "B_MBX"
[[station_tables.stations]]
mailbox = "ST_B"
read_trigger = "READ"
status_tag = "B_STATUS"
[[station_tables.stations.items]]
tag = "B_LEVEL"
address = 0
conversion = "WORD"
[[peers]]
mailbox = "A_MBX"
node = 2
reference = [9, 1]
count = 4
[[peers.values]]
address = 0
generator = "counter"
start = 500
step = 0
[[peers]]
mailbox = "B_MBX"
node = 3
reference = [9, 1]
count = 4
[[peers.values]]
address = 0
generator = "counter"
start = 600
step = 0
[[timeline]]
at = 0.3
every = 0.3
pulse = "READ"
pulse_ms = 100
[[timeline]]
at = 1.5
expect = "A_LEVEL"
value = 500
[[timeline]]
at = 1.5
expect = "B_LEVEL"
value = 600
[[timeline]]
at = 1.5
expect_rate = "ST_A"
of = "data"
window = 1
low = 2
[[timeline]]
at = 1.5
expect_rate = "ST_B"
of = "data"
window = 1
low = 2
[[timeline]]
at = 1.5
expect_rate = "ST_B"
of = "in_flight"
window = 1
high = 1
)";
  EXPECT_EQ(run(description, 1.6), 0) << failures();
  expect_clean_stop();
  EXPECT_EQ(number("A_STATUS"), 0);
  EXPECT_EQ(number("B_STATUS"), 0);
}

// A continuous station keeps one read in flight whatever starts a read: a duplicated reply, an
// unasked query reply every 0.3 s. Its rate stays that of one chain.
TEST_F(SimLiveness, AContinuousStationKeepsOneReadInFlight) {
  const std::string description = std::string(CONTINUOUS_PLC) + R"([[timeline]]
at = 0.3
fault = "duplicate"
peer = "PLC_MBX"
on = "read"
times = 1
[[timeline]]
at = 0.4
every = 0.3
fault = "announce"
peer = "PLC_MBX"
[[timeline]]
at = 1.5
expect_rate = "ST_PLC"
of = "in_flight"
window = 1.5
high = 1
[[timeline]]
at = 1.5
expect_rate = "ST_PLC"
of = "data"
window = 1
low = 5
)";
  EXPECT_EQ(run(description, 1.6), 0) << failures();
  expect_clean_stop();
  EXPECT_EQ(live("ST_PLC").most_reads_in_flight, 1u);
  // One chain: a read per peer scan (20 ms) and a cycle at most; two chains would double it.
  EXPECT_LT(live("ST_PLC").peak_requests_per_s, 60);
}

}  // namespace
}  // namespace sb::sim
