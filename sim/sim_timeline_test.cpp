// The simulation's names resolved against the kernel: peers, consumers and timeline entries
// name the description's line and field when a name is no tag of the right kind.
#include "sim/sim_timeline.h"
#include "sim/sim_view.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <utility>

#include "platform/mvkernel/mvkernel_host.h"
#include "sim/sim_peers.h"

namespace sb::sim {
namespace {

// Kernel tags belong to the process, so both SetUp and TearDown reset them and no test sees
// another's. timeline_prepare looks some names up in the kernel and others through AppTags, so
// `define` enters each name in both. The description makes ST_A a station behind PLC_MBX, while
// OWN is the application's own mailbox and has no peer.
struct SimNames : ::testing::Test {
  void SetUp() override {
    mvk_reset();
    define("OWN", MAILBOX_TABLE);
    define("PLC_MBX", MAILBOX_TABLE);
    define("ST_A", MAILBOX_TABLE);
    define("TRIG", TAG_DIGITAL);
    define("LEVEL", TAG_ANALOG);
    define("NAME", TAG_MESSAGE);
    tags.described = true;
    tags.description.source = "app.toml";
    tags.description.own_mailbox = "OWN";
    StationTableDescription table;
    table.dest_mailbox = "PLC_MBX";
    StationDescription station;
    station.mailbox = "ST_A";
    table.stations.push_back(station);
    tags.description.station_tables.push_back(table);
  }
  void TearDown() override { mvk_reset(); }
  void define(const char* name, int kind) {
    DefinedTag t{name, "", kind, {}, 1};
    // Fills t.ref, so it must come before the copy into tags.tags.
    ASSERT_EQ(mvk_define_tag(name, kind, 1, &t.ref), 0);
    tags.tags.push_back(t);
  }
  // Parses the sections and resolves them; the first error, or "".
  std::string resolve(const std::string& text) {
    AppSimulation sim;
    std::string error;
    // The prefix tells a parser's refusal from a failed resolution: no expected error below
    // carries it, so a case that stops in the parser fails its test.
    if (read_app_simulation(text, "app.toml", &sim, &error) != 0) return "parse: " + error;
    std::vector<PeerConfig> configs;
    // Peers are resolved first, because fault and clear entries search `peers` for their mailbox.
    if (describe_peers(sim, tags, &configs, &error) != 0) return error;
    // Sized once and replaced on each call: the peers of one case do not linger into the next, and
    // the pointers timeline_prepare takes stay good while the timeline lives.
    peers.assign(configs.size(), Peer{});
    for (std::size_t i = 0; i < configs.size(); ++i) peer_init(&peers[i], configs[i]);
    // Has no liveness monitor, so expect_rate and expect_change entries would be refused through
    // this helper.
    SimTimeline timeline;
    if (timeline_prepare(sim, tags, &peers, &timeline, &error) != 0) return error;
    steps = timeline.steps.size();
    return "";
  }
  AppTags tags;
  std::vector<Peer> peers;
  std::size_t steps = 0;
};

// The three entries take the three ways to resolve: a numeric tag, a message tag and a peer's
// mailbox. The consumer goes into a list of its own, so three steps are counted.
TEST_F(SimNames, ResolvesPeersStationsAndTimelineTags) {
  EXPECT_EQ(resolve("[[peers]]\nmailbox = \"PLC_MBX\"\nreceive_ms = 100\n"
                    "[[consumers]]\nsync = \"TRIG\"\n"
                    "[[timeline]]\nat = 1\npulse = \"TRIG\"\n"
                    "[[timeline]]\nat = 1\nexpect = \"NAME\"\ntext = \"x\"\n"
                    "[[timeline]]\nat = 1\nclear = \"PLC_MBX\"\n"),
            "");
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].config.station_names, std::vector<std::string>{"ST_A"});
  EXPECT_EQ(peers[0].config.receive_to.size(), 1u);  // receiving: every station served
  EXPECT_EQ(peers[0].config.task_name, "PEER_PLC_MBX");
  EXPECT_EQ(steps, 3u);
}

TEST_F(SimNames, NamesThatResolveToNothingNameTheirLineAndField) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[[peers]]\nmailbox = \"LEVEL\"\n",
       "app.toml:2: peers[0].mailbox: 'LEVEL' is no mailbox of object.ct"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\n[[peers]]\nmailbox = \"PLC_MBX\"\n",
       "app.toml:4: peers[1].mailbox: 'PLC_MBX' has a peer already"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\nreceive_to = [\"ST_B\"]\n",
       "app.toml:3: peers[0].receive_to: 'ST_B' is no station of this peer's mailbox"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\ncount = 4\n[[peers.values]]\naddress = 4\n",
       "app.toml:5: peers[0].values[0].address: 4 lies outside the peer's block"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\ncount = 8\n[[peers.values]]\naddress = 1\n"
       "encoding = \"int32\"\ncount = 5\n",  // int32 on words: every 2 addresses
       "app.toml:7: peers[0].values[0].count: 5 values from 1 every 2 addresses end at 9, "
       "outside the block 0..7"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\n[[peers.values]]\naddress = 1\ngenerator = \"clock\"\n"
       "layout = \"BCD,YR,MOO\"\n",
       "app.toml:6: peers[0].values[0].layout: 'MOO' is not X, HR, MI, SC, YP, YR, MO, MO0, MO1, "
       "DY, DY0, DY1, DOW, DOW0 or DOW1"},
      {"[[peers]]\nmailbox = \"PLC_MBX\"\n[[peers.values]]\naddress = 1\nencoding = \"bit\"\n",
       "app.toml:5: peers[0].values[0].encoding: bit takes a bit-addressed peer (element_size = "
       "0); a peer of elements holds numbers"},
      {"[[timeline]]\nat = 1\npulse = \"NOPE\"\n",
       "app.toml:3: timeline[0].pulse: 'NOPE' is no tag of the application"},
      {"[[timeline]]\nat = 1\nset = \"ST_A\"\nvalue = 1\n",
       "app.toml:3: timeline[0].set: 'ST_A' is no tag of the application"},
      {"[[timeline]]\nat = 1\nset = \"LEVEL\"\ntext = \"a\"\n",
       "app.toml:4: timeline[0].text: 'LEVEL' holds numbers: give a value"},
      {"[[timeline]]\nat = 1\nexpect = \"NAME\"\nvalue = 1\n",
       "app.toml:4: timeline[0].value: 'NAME' is a message tag: give a text"},
      {"[[timeline]]\nat = 1\nstep = \"NAME\"\n",
       "app.toml:3: timeline[0].step: 'NAME' is a message tag; only set and expect take one"},
      {"[[timeline]]\nat = 1\nfault = \"drop\"\npeer = \"OWN\"\n",
       "app.toml:4: timeline[0].peer: 'OWN' is no described peer's mailbox"},
      {"[[timeline]]\nat = 1\nclear = \"PLC_MBX\"\n",
       "app.toml:3: timeline[0].clear: 'PLC_MBX' is no described peer's mailbox"},
      {"[[consumers]]\nsync = \"NAME\"\n",
       "app.toml:2: consumers[0].sync: 'NAME' is no digital or analog tag of the application"},
  };
  // The clear case relies on resolve starting with no peers: PLC_MBX had one in earlier cases, but
  // its own text describes none.
  for (const auto& c : cases) EXPECT_EQ(resolve(c.text), c.error) << c.text;
}

// The measures behind expect_rate are kept for the last LIVENESS_RING_S seconds: a longer
// window could not be answered exactly, so it is refused with its line.
TEST_F(SimNames, ARateWindowLongerThanTheMeasuresKeptIsRefused) {
  // A monitor that knows the single station ST_A is enough: the name must resolve before the
  // window is looked at.
  LivenessStationSpec shape;
  shape.name = "ST_A";
  ASSERT_EQ(mvk_find_tag("ST_A", &shape.mailbox), 0);
  LivenessMonitor monitor;
  liveness_prepare({shape}, {}, nullptr, &monitor);
  // The two sides of the limit: 600 equals it and passes, 601 is the first whole second refused.
  // At 700 both windows begin after the run's start, the longer one at 99 s.
  for (const auto& [window, error] :
       {std::pair<const char*, std::string>{"600", ""},
        {"601", "app.toml:5: timeline[0].window: longer than the 600 s of measures a run keeps"}}) {
    AppSimulation sim;
    std::string e;
    ASSERT_EQ(read_app_simulation(std::string("[[timeline]]\nat = 700\nexpect_rate = \"ST_A\"\n"
                                              "low = 1\nwindow = ") + window + "\n",
                                  "app.toml", &sim, &e),
              0)
        << e;
    SimTimeline timeline;
    timeline.liveness = &monitor;
    // The return value is not needed: `e` is still empty after the parse and is written only on a
    // failure, so comparing it covers both outcomes.
    timeline_prepare(sim, tags, &peers, &timeline, &e);
    EXPECT_EQ(e, error) << window;
  }
}

// Step 0 checks a number and step 1 a text, each directly through timeline_check with no thread
// running; the time passed in is only copied into the result.
TEST_F(SimNames, ExpectationsCompareWithinTheirTolerance) {
  AppSimulation sim;
  std::string error;
  ASSERT_EQ(read_app_simulation("[[timeline]]\nat = 1\nexpect = \"LEVEL\"\nvalue = 10\n"
                                "tolerance = 2\n"
                                "[[timeline]]\nat = 1\nexpect = \"NAME\"\ntext = \"ok\"\n",
                                "app.toml", &sim, &error),
            0);
  SimTimeline timeline;
  ASSERT_EQ(timeline_prepare(sim, tags, &peers, &timeline, &error), 0) << error;
  TagRef level{}, name{};
  mvk_find_tag("LEVEL", &level);
  mvk_find_tag("NAME", &name);
  const struct {
    double value;
    bool ok;
  } cases[] = {{10, true}, {12, true}, {8, true}, {12.5, false}, {7, false}};
  for (const auto& c : cases) {
    mvk_write_number(level, c.value);
    const ExpectationResult r = timeline_check(timeline.steps[0], 1);
    EXPECT_EQ(r.ok, c.ok) << c.value;
    EXPECT_EQ(r.expected, "10 +- 2");
    EXPECT_EQ(r.line, 1);
  }
  // One trailing space is enough to fail, and the quotes in `actual` make it visible in a report.
  mvk_write_text(name, "ok ");
  EXPECT_FALSE(timeline_check(timeline.steps[1], 1).ok);
  EXPECT_EQ(timeline_check(timeline.steps[1], 1).actual, "\"ok \"");
  mvk_write_text(name, "ok");
  EXPECT_TRUE(timeline_check(timeline.steps[1], 1).ok);
}

// A repeating expectation in a run of days: results past the listed ones are counted only, so
// that the record stays bounded and the failures stay exact.
TEST(SimTimelineFailures, ResultsBeyondTheListedOnesAreCountedExactly) {
  SimTimeline timeline;
  ExpectationResult met;
  met.reached = met.ok = true;
  ExpectationResult failed;
  failed.reached = true;
  // Of 30000 results every third one fails, 10000 in all. The first 10000 are listed, 3334
  // failures among them; the other 20000 are only counted, as 6666 failed and 13334 met.
  for (std::size_t i = 0; i < 3 * TIMELINE_RESULTS_LISTED; ++i) {
    timeline_record(&timeline, i % 3 == 0 ? failed : met);
  }
  ExpectationResult unreached;
  unreached.at = 1;
  timeline_record(&timeline, unreached);  // listed whatever the count
  EXPECT_EQ(timeline.results.size(), TIMELINE_RESULTS_LISTED + 1);
  EXPECT_EQ(timeline.met_unlisted + timeline.failed_unlisted, 2 * TIMELINE_RESULTS_LISTED);
  // 3334 listed and 6666 counted failures give 10000 again. The unreached one at 1 s adds nothing,
  // as its time is not before a horizon of 0.
  EXPECT_EQ(timeline_failures(timeline, 0.0), static_cast<int>(TIMELINE_RESULTS_LISTED));
  SimView view;
  // The summary has to join the listed results with the counters as well: 20000 met, 10000 failed,
  // and the unreached one apart from both.
  const std::string summary = view_summary(view, timeline, 10, 2, "2", "");
  EXPECT_NE(summary.find("expectations: " + std::to_string(2 * TIMELINE_RESULTS_LISTED) + " met, " +
                         std::to_string(TIMELINE_RESULTS_LISTED) + " failed, 1 not reached"),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace sb::sim

namespace sb::sim {
namespace {

// The failure at 2 was reached, so it counts at every horizon. The unreached ones join only when
// their time is below it: at 6 the one at 5 does and the one at 9 does not, which makes 2; at
// infinity both do, which makes 3.
TEST(SimTimelineFailures, UnreachedCountOnlyWithinTheRunsSeconds) {
  SimTimeline timeline;
  auto result = [](double at, bool reached, bool ok) {
    ExpectationResult r;
    r.at = at;
    r.reached = reached;
    r.ok = ok;
    return r;
  };
  // Filled in directly, without timeline_record, so the unlisted counters stay 0 and only the list
  // decides.
  timeline.results = {result(1, true, true), result(2, true, false), result(5, false, false),
                      result(9, false, false)};
  const struct {
    double horizon;
    int failures;
  } cases[] = {
      {0.0, 1},                                        // interrupted: only the failed one
      {3.0, 1},                                        // asked for 3 s: 5 and 9 left out by choice
      {6.0, 2},                                        // 5 lay within the run and was not reached
      {std::numeric_limits<double>::infinity(), 3},    // until Ctrl-C that never came
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeline_failures(timeline, c.horizon), c.failures) << c.horizon;
  }
}

}  // namespace
}  // namespace sb::sim
