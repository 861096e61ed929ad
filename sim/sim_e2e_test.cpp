// End to end: small descriptions through ctbuild, the whole task and the simulated peers, each
// run well under five seconds, asserting what their timelines expect.
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

TEST_F(SimEndToEnd, ReadsOnATriggerAndWritesItemByItem) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.3
set = "SP"
value = -2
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
[[timeline]]
at = 0.7
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 1.0), 0) << failures();
  EXPECT_EQ(result.failed, 0);
  expect_clean_stop();
  // The peer holds the written word: -2 at element 6, little-endian (the PLC is unswapped).
  ASSERT_EQ(g_run.peers.size(), 1u);
  EXPECT_EQ(g_run.peers[0].memory[12], 0xFE);
  EXPECT_EQ(g_run.peers[0].memory[13], 0xFF);
}

TEST_F(SimEndToEnd, AFailedExpectationMakesTheExitCodeTwo) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
expect = "LEVEL"
value = 1
tolerance = 0.5
[[timeline]]
at = 5.0
expect = "LEVEL"
value = 7
)";
  EXPECT_EQ(run(BASE + plc() + timeline, 0.6), 2);
  ASSERT_EQ(g_run.timeline.results.size(), 2u);
  EXPECT_TRUE(g_run.timeline.results[0].reached);
  EXPECT_FALSE(g_run.timeline.results[0].ok);
  EXPECT_EQ(g_run.timeline.results[0].actual, "7");  // the initial value: no read yet
  EXPECT_FALSE(g_run.timeline.results[1].reached);   // the run ended before 5 s
  EXPECT_EQ(result.failed, 1);  // it was asked to last 0.6 s: the one at 5 s is left out
  expect_clean_stop();
}

TEST_F(SimEndToEnd, AnInterruptStopsTheTaskCleanlyWithExitCodeZero) {
  const std::string timeline = R"(
[[timeline]]
at = 4.0
expect = "LEVEL"
value = 1
)";
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sim_interrupt();
  });
  EXPECT_EQ(run(BASE + plc() + timeline, 0), 0);  // no deadline: only the interrupt ends it
  interrupter.join();
  EXPECT_TRUE(result.interrupted);
  EXPECT_LT(result.seconds, 3.0);
  expect_clean_stop();
}

// On the task's own node (OWN_NODE): RECEIVE, read signals, a sync tag and its consumer.
TEST_F(SimEndToEnd, ReceivesOnAPeriodAndReadsContinuouslyPacedByASyncTag) {
  const std::string timeline = R"(
[[timeline]]
at = 0.3
set = "M_SP"
value = 321
[[timeline]]
at = 0.9
expect = "M_NAME"
text = "M-7"
[[timeline]]
at = 0.9
expect = "M_SP"                # received back unchanged: the meter stored the write
value = 321
[[timeline]]
at = 0.9
expect = "M_STATUS"
value = 0
[[timeline]]
at = 0.9
expect = "BIT3"                # bit 3 of byte 0x08
value = 1
[[timeline]]
at = 0.9
expect = "C_STATUS"
value = 0
)";
  EXPECT_EQ(run(OWN_NODE + timeline, 1.1), 0) << failures();
  expect_clean_stop();
  // The clock record came through as a date text (MM/DD/YYYY HH:MM:SS).
  EXPECT_EQ(text("M_CLOCK").size(), 19u) << text("M_CLOCK");
  ASSERT_EQ(g_run.view.stations.size(), 2u);
  const StationView& meter = g_run.view.stations[0];
  const StationView& card = g_run.view.stations[1];
  EXPECT_GE(meter.counts.receives, 3u);
  EXPECT_EQ(meter.counts.writes, 1u);
  // Each read waits for the consumer: about one read per 100 ms release, never many more.
  ASSERT_EQ(g_run.timeline.consumers.size(), 1u);
  const uint32_t releases = g_run.timeline.consumers[0].releases;
  EXPECT_GE(releases, 3u);
  EXPECT_LE(card.counts.reads, releases + 2);
}

TEST_F(SimEndToEnd, AHeldContinuousStationReadsAgainAtItsRelease) {
  const std::string timeline = R"(
[[timeline]]
at = 0.2
hold = "C_HOLD"
[[timeline]]
at = 0.8
release = "C_HOLD"
)";
  EXPECT_EQ(run(OWN_NODE + timeline, 1.1), 0) << failures();
  ASSERT_EQ(g_run.view.stations.size(), 2u);
  const StationView& card = g_run.view.stations[1];
  // Reads before the hold and after the release, none while held: the marks of the view.
  int held_reads = 0, after = 0;
  for (const StationEvent& e : card.events) {
    if (e.kind != 'r') continue;
    if (e.at > 0.35 && e.at < 0.8) ++held_reads;
    if (e.at >= 0.8) ++after;
  }
  EXPECT_EQ(held_reads, 0);
  EXPECT_GE(after, 1);
  expect_clean_stop();
}

TEST_F(SimEndToEnd, ItemWritesGoTypedWherePossibleAndInBlockFormatOtherwise) {
  // write_mode 1 on a word device: BIT items go as typed values (descriptors 0x0103 and
  // 0x010F), a WORD item in element format. Each bit write keeps the element's other bits.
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
name = "ST_OUT"
kind = "mailbox"
[[tags]]
name = "OUT_STATUS"
kind = "analog"
[[tags]]
name = "CMD"
kind = "digital"
[[tags]]
name = "TOP"
kind = "digital"
[[tags]]
name = "SP"
kind = "analog"
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST_OUT"
write_mode = 1
status_tag = "OUT_STATUS"
[[station_tables.stations.items]]
tag = "CMD"
address = 1
bit = 3
conversion = "BIT"
[[station_tables.stations.items]]
tag = "TOP"
address = 1
bit = 15
conversion = "BIT"
[[station_tables.stations.items]]
tag = "SP"
address = 2
conversion = "WORD"
[[peers]]
mailbox = "PLC_MBX"
node = 2
swap = true
lsb_first = true
count = 4
[[peers.values]]               # one generator, away from the written words: nothing counts up
address = 0
generator = "counter"
step = 0
[[timeline]]
at = 0.3
set = "CMD"
value = 1
[[timeline]]
at = 0.4
set = "TOP"
value = 1
[[timeline]]
at = 0.3
set = "SP"
value = 4660
[[timeline]]
at = 0.6
expect = "OUT_STATUS"
value = 0
)";
  EXPECT_EQ(run(description, 0.8), 0) << failures();
  expect_clean_stop();
  // Word 1: bits 15 and 3 (0x8008), most significant byte first; word 2: 4660 = 0x1234.
  const std::vector<unsigned char>& m = g_run.peers[0].memory;
  EXPECT_EQ(std::vector<unsigned char>(m.begin() + 2, m.begin() + 6),
            (std::vector<unsigned char>{0x80, 0x08, 0x12, 0x34}));
}

// The same geometry told twice (an unasked QUERY_REPLY): the array's elements, moved apart
// for the long values on word elements at the first reply, stay where they are.
// The task's start-up query answered late: a trigger before the reply waits for it.
// QUERY_ERROR instead of a reply: the station never learns its peer, so the trigger sends
// nothing, until an unasked QUERY_REPLY (the same geometry again) teaches it.
// A RECEIVE_ERROR from a peer that sends unasked: its number becomes the station's status.
// The demo's description builds and resolves: its peers, consumer and timeline name what it
// defines (make demo runs it for ten seconds; this only keeps it from breaking unseen).
TEST_F(SimEndToEnd, TheDemoDescriptionBuildsAndResolves) {
  std::ifstream demo(fs::path(SB_SOURCE_DIR) / "examples/demo/app.toml", std::ios::binary);
  ASSERT_TRUE(demo.good());
  std::ostringstream text;
  text << demo.rdbuf();
  {
    std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
    file << text.str();
  }
  CtCheckInput layouts;
  load_catalogue_layouts("app", &layouts);
  CtbuildResult built;
  ASSERT_EQ(ctbuild("app", layouts.layout_bytes, &built), 0)
      << (built.errors.empty() ? "" : built.errors[0]);
  SimOptions options;
  options.app_dir = "app";
  std::string error;
  ASSERT_EQ(sim_prepare(options, "tagrelay-sim", &error), 0) << error;
  AppSimulation sim;
  ASSERT_EQ(read_app_simulation_file("app/app.toml", &sim, &error), 0) << error;
  std::vector<PeerConfig> configs;
  ASSERT_EQ(describe_peers(sim, g_sim.app, &configs, &error), 0) << error;
  ASSERT_EQ(configs.size(), 3u);
  std::vector<Peer> peers(configs.size());
  for (std::size_t i = 0; i < configs.size(); ++i) peer_init(&peers[i], configs[i]);
  SimTimeline timeline;
  ASSERT_EQ(timeline_prepare(sim, g_sim.app, &peers, &timeline, &error), 0) << error;
  EXPECT_EQ(timeline.consumers.size(), 1u);
  int expectations = 0;
  for (const TimelineStep& step : timeline.steps) {
    expectations += step.entry.action == TimelineAction::EXPECT ? 1 : 0;
  }
  EXPECT_GE(expectations, 10);
  // The three shapes: a word-sized big-endian PLC on another node, bits, bytes.
  EXPECT_EQ(configs[0].geometry.element_size, 2);
  EXPECT_TRUE(configs[0].geometry.swap);
  EXPECT_NE(configs[0].node, 0);
  EXPECT_EQ(configs[1].geometry.element_size, 0);
  EXPECT_EQ(configs[2].geometry.element_size, 1);
  EXPECT_GT(configs[2].receive_ms, 0);
}

}  // namespace
}  // namespace sb::sim
