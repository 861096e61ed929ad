/*
 * Feeds TOML text held in string constants to read_app_simulation and checks either the records it
 * fills or the exact one-line error it gives. Nothing is read from disk: "app.toml" is the source
 * name passed beside the text, and it comes back as the prefix of the error lines. Each test makes
 * its own AppSimulation and error string, so the tests can run in any order. The constant GOOD
 * serves two of them: one reads its simulation sections, the other passes it to
 * read_app_description, which has to accept the same text. Line positions inside these texts are
 * part of what is checked, so adding or removing a line in one can change expected results.
 */
#include "tools/app_simulation.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/app_description.h"

namespace sb {
namespace {

// Line 1 is the first line of the text.
constexpr char GOOD[] = R"([task]
own_mailbox = "OWN"
[[peers]]
mailbox = "PLC_MBX"
node = 2
element_size = 4
swap = true
count = 12
receive_ms = 500
receive_to = ["ST_A"]
[[peers.values]]
address = 3
generator = "sine"
encoding = "float64"
start = 10
amplitude = 2.5
period_s = 4
[[peers.values]]
address = 0
generator = "clock"
[[peers.faults]]
kind = "error"
on = "read"
number = 77
times = 2
[[consumers]]
sync = "SYNC"
after_ms = 300
[[timeline]]
at = 0.5
every = 1
until = 9.5
pulse = "TRIG"
pulse_ms = 100
[[timeline]]
at = 3
fault = "delay"
peer = "PLC_MBX"
number = 250
[[timeline]]
at = 4
expect = "NAME"
text = "METER"
[[timeline]]
at = 5
expect = "LEVEL"
value = 12.5
tolerance = 0.5
)";

// Walks through GOOD section by section. It covers fields that are given, fields left to their
// defaults, and fields whose place in the record differs from their name in the text, such as a
// timeline entry's `peer`, which ends up in `target`.
TEST(AppSimulation, ReadsPeersConsumersAndTheTimeline) {
  AppSimulation sim;
  std::string error;
  // ASSERT rather than EXPECT: after a refused text the lists may be empty and the indexing below
  // would run past their end. The streamed error shows the reader's reason when this fails.
  ASSERT_EQ(read_app_simulation(GOOD, "app.toml", &sim, &error), 0) << error;
  ASSERT_EQ(sim.peers.size(), 1u);
  const PeerDescription& p = sim.peers[0];
  EXPECT_EQ(p.mailbox, "PLC_MBX");
  EXPECT_EQ(p.node, 2);
  EXPECT_EQ(p.element_size, 4);
  EXPECT_TRUE(p.swap);
  // `lsb_first` is not in the text, so this shows that setting `swap` leaves the neighbouring flag
  // at its default.
  EXPECT_FALSE(p.lsb_first);
  EXPECT_EQ(p.count, 12);
  EXPECT_EQ(p.start, 0);  // default
  EXPECT_EQ(p.scan_ms, 5);
  EXPECT_EQ(p.receive_ms, 500);
  EXPECT_EQ(p.receive_to, std::vector<std::string>{"ST_A"});
  ASSERT_EQ(p.values.size(), 2u);
  EXPECT_EQ(p.values[0].kind, GeneratorKind::SINE);
  // The peer has 4-byte elements and the value is a float64, so the reader accepts an encoding
  // wider than one element.
  EXPECT_EQ(p.values[0].encoding, ValueEncoding::FLOAT64);
  // Exact comparison of doubles is fine here, because 2.5, like the other fractions in GOOD (0.5,
  // 9.5, 12.5), has an exact binary form. A value such as 0.1 compared with a computed result
  // would need a tolerance.
  EXPECT_EQ(p.values[0].amplitude, 2.5);
  EXPECT_EQ(p.values[0].lines.line, 11);
  EXPECT_EQ(p.values[1].encoding, ValueEncoding::CLOCK);  // a clock's only encoding
  ASSERT_EQ(p.faults.size(), 1u);
  EXPECT_EQ(p.faults[0].kind, FaultKind::ERROR);
  EXPECT_EQ(p.faults[0].on, FaultScope::READ);
  EXPECT_EQ(p.faults[0].number, 77);
  EXPECT_EQ(p.faults[0].times, 2);
  ASSERT_EQ(sim.consumers.size(), 1u);
  EXPECT_EQ(sim.consumers[0].sync, "SYNC");
  EXPECT_EQ(sim.consumers[0].after_ms, 300);
  ASSERT_EQ(sim.timeline.size(), 4u);
  // Entries are found by their position in the text, so a new [[timeline]] put before the others
  // in GOOD would shift each index used below.
  const TimelineEntry& pulse = sim.timeline[0];
  EXPECT_EQ(pulse.action, TimelineAction::PULSE);
  EXPECT_EQ(pulse.target, "TRIG");
  // The fallback 0 differs from the expected number, so an `every` that was never filled in fails
  // the check instead of passing or throwing.
  EXPECT_EQ(pulse.every.value_or(0), 1.0);
  EXPECT_EQ(pulse.until.value_or(0), 9.5);
  EXPECT_EQ(pulse.pulse_ms, 100);
  // A fault entry is spread over two places: the mailbox from `peer` becomes the target, while the
  // kind named by `fault` and its `number` go into the nested FaultDescription, the same type that
  // a peer's own faults use.
  EXPECT_EQ(sim.timeline[1].action, TimelineAction::FAULT);
  EXPECT_EQ(sim.timeline[1].target, "PLC_MBX");
  EXPECT_EQ(sim.timeline[1].fault.kind, FaultKind::DELAY);
  EXPECT_EQ(sim.timeline[1].fault.number, 250);
  EXPECT_EQ(sim.timeline[2].text.value_or(""), "METER");
  // Exactly one of `value` and `text` is set on an expect entry. An empty `value` is what tells a
  // text comparison from a comparison with the number 0.
  EXPECT_FALSE(sim.timeline[2].value.has_value());
  EXPECT_EQ(sim.timeline[3].value.value_or(0), 12.5);
  EXPECT_EQ(sim.timeline[3].tolerance, 0.5);
  EXPECT_EQ(sim.timeline[3].lines.line, 44);
}

TEST(AppSimulation, ADescriptionWithoutTheSectionsGivesEmptyLists) {
  AppSimulation sim;
  std::string error;
  // The text still holds a [task] section, so this also shows that the reader passes over sections
  // that are not its own instead of calling them unknown.
  ASSERT_EQ(read_app_simulation("[task]\nown_mailbox = \"OWN\"\n", "app.toml", &sim, &error), 0);
  EXPECT_TRUE(sim.peers.empty());
  EXPECT_TRUE(sim.consumers.empty());
  EXPECT_TRUE(sim.timeline.empty());
}

// A field that is present but wrong is reported at its own line; one that is missing is reported
// at the line of its table's header. So `elemnt_size` on the third line gives app.toml:3, while a
// peer without a mailbox gives app.toml:1. When two fields clash, the case fixes which is blamed:
// the second action of an entry, `low` when it exceeds `high`, and the header line when both
// `value` and `text` are given.
TEST(AppSimulation, ErrorsNameTheLineAndTheField) {
  // Several numbers lie just outside their range, such as 256 for a node or 0 for a count. The
  // check has to come before the value is narrowed: 256 stored in a uint8_t would become 0, and a
  // reference index of 70000 in a uint16_t would become 4464, both of which look valid.
  const struct {
    // Each text should break one rule only. The reader returns a single error, so a case about
    // another field also supplies what is required, such as mailbox = "P", or the missing field
    // could be reported instead.
    const char* text;
    // The whole message is compared, including its lists of accepted names. Adding a generator,
    // encoding, fault kind or action to the reader therefore means changing the text here too; the
    // list of timeline actions occurs in two cases.
    const char* error;
  } cases[] = {
      {"[[peers]]\nmailbox = \"P\"\nelemnt_size = 2\n",
       "app.toml:3: peers[0].elemnt_size: unknown field (did you mean 'element_size'?)"},
      {"[[peers]]\nnode = 1\n", "app.toml:1: peers[0].mailbox: missing"},
      {"[[peers]]\nmailbox = \"P\"\nelement_size = 3\n",
       "app.toml:3: peers[0].element_size: 0, 1, 2, 4 or 8"},
      {"[[peers]]\nmailbox = \"P\"\nnode = 256\n",
       "app.toml:3: peers[0].node: 256 is outside 0..255"},
      {"[[peers]]\nmailbox = \"P\"\ncount = 0\n",
       "app.toml:3: peers[0].count: 0 is outside 1..65535"},
      {"[[peers]]\nmailbox = \"P\"\nswap = 1\n", "app.toml:3: peers[0].swap: must be true or false"},
      {"[[peers]]\nmailbox = \"P\"\nreceive_to = [\"A\", 3]\n",
       "app.toml:3: peers[0].receive_to: entries are station mailbox names"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\ngenerator = \"ramp\"\n",
       "app.toml:3: peers[0].values[0].address: missing"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"saw\"\n",
       "app.toml:5: peers[0].values[0].generator: 'saw' is not ramp, sine, square, random_walk, "
       "counter, clock, text or pattern"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"clock\"\n"
       "encoding = \"int16\"\n",
       "app.toml:6: peers[0].values[0].encoding: a clock generator takes the clock encoding, a "
       "text generator text, numbers the others"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"text\"\n",
       "app.toml:3: peers[0].values[0].text: a text generator needs its text"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\nperiod_s = 0\n",
       "app.toml:5: peers[0].values[0].period_s: must be a finite number within range"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\nencoding = \"float32_acbd\"\n",
       "app.toml:5: peers[0].values[0].encoding: 'float32_acbd' is not int8, int16, int32, "
       "float32, float64, bcd16, text, clock, int32_abcd, int32_cdab, int32_badc, int32_dcba, "
       "float32_abcd, float32_cdab, float32_badc, float32_dcba or bit"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"pattern\"\n",
       "app.toml:3: peers[0].values[0].pattern: a pattern generator needs its values as a list of "
       "numbers ([1, 0, 1])"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"pattern\"\n"
       "pattern = [1, \"2\"]\n",
       "app.toml:6: peers[0].values[0].pattern: entries are numbers"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\npattern = [1]\n",
       "app.toml:5: peers[0].values[0].pattern: only a pattern generator takes it"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\nlayout = \"BCD,HR\"\n",
       "app.toml:5: peers[0].values[0].layout: only a clock generator takes it"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ncount = 0\n",
       "app.toml:5: peers[0].values[0].count: 0 is outside 1..65535"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.values]]\naddress = 1\ngenerator = \"clock\"\n"
       "start = -5\n",
       "app.toml:6: peers[0].values[0].start: must be a finite number within range"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.faults]]\nkind = \"explode\"\n",
       "app.toml:4: peers[0].faults[0].kind: 'explode' is not error, delay, drop, duplicate, "
       "truncate, wrong_mailbox, swap_header, resize, mailbox_full, announce or flood"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.faults]]\nnumber = 1\n",
       "app.toml:3: peers[0].faults[0].kind: missing"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.faults]]\nkind = \"resize\"\nnumber = 3\n",
       "app.toml:5: peers[0].faults[0].number: a new element size is 0, 1, 2, 4 or 8"},
      {"[[peers]]\nmailbox = \"P\"\n[[peers.faults]]\nkind = \"error\"\non = \"always\"\n",
       "app.toml:5: peers[0].faults[0].on: 'always' is not any, query, read or write"},
      {"[[consumers]]\nafter_ms = 3\n", "app.toml:1: consumers[0].sync: missing"},
      {"[[consumers]]\nsync = \"S\"\nafter_ms = -1\n",
       "app.toml:3: consumers[0].after_ms: -1 is outside 0..3600000"},
      {"[[timeline]]\nset = \"T\"\nvalue = 1\n", "app.toml:1: timeline[0].at: missing"},
      {"[[timeline]]\nat = 1\n",
       "app.toml:1: timeline[0].action: one of set, pulse, step, hold, release, fault, clear, "
       "expect, expect_rate, expect_change or fail is needed"},
      {"[[timeline]]\nat = 1\nset = \"T\"\npulse = \"T\"\nvalue = 1\n",
       "app.toml:4: timeline[0].pulse: one action per entry (set, pulse, step, hold, release, "
       "fault, clear, expect, expect_rate, expect_change or fail)"},
      {"[[timeline]]\nat = 1\nexpect = \"T\"\n", "app.toml:1: timeline[0].value: give a value or a text"},
      {"[[timeline]]\nat = 1\nexpect = \"T\"\nvalue = 1\ntext = \"x\"\n",
       "app.toml:1: timeline[0].value: give a value or a text"},
      {"[[timeline]]\nat = -1\nhold = \"T\"\n",
       "app.toml:2: timeline[0].at: must be a finite number within range"},
      {"[[timeline]]\nat = 3\nuntil = 2\nevery = 1\nhold = \"T\"\n",
       "app.toml:3: timeline[0].until: must be a finite number within range"},
      {"[[timeline]]\nat = 1\nfault = \"drop\"\n",
       "app.toml:1: timeline[0].peer: the peer's mailbox is needed"},
      {"[[timeline]]\nat = 1\nhold = \"T\"\nnumber = 2\n",
       "app.toml:4: timeline[0].number: only a fault or fail entry takes it"},
      {"[[timeline]]\nat = 1\nexpect_rate = \"ST\"\n",
       "app.toml:1: timeline[0].low: give low, high or both"},
      {"[[timeline]]\nat = 1\nexpect_rate = \"ST\"\nlow = 5\nhigh = 2\n",
       "app.toml:4: timeline[0].low: must not exceed high"},
      {"[[timeline]]\nat = 1\nexpect_rate = \"ST\"\nof = \"speed\"\nhigh = 2\n",
       "app.toml:4: timeline[0].of: 'speed' is not requests, reads, writes, data, statuses or "
       "in_flight"},
      {"[[timeline]]\nat = 1\nexpect_rate = \"ST\"\nhigh = 2\nwindow = 0\n",
       "app.toml:5: timeline[0].window: must be a finite number within range"},
      {"[[timeline]]\nat = 1\nexpect_rate = \"ST\"\nhigh = 2\nvalue = 1\n",
       "app.toml:5: timeline[0].value: an expect_rate entry does not take it"},
      {"[[timeline]]\nat = 1\nexpect = \"T\"\nvalue = 1\nwithin = 2\n",
       "app.toml:5: timeline[0].within: only an expect_change entry takes it"},
      {"[[timeline]]\nat = 1\nhold = \"T\"\nhigh = 2\n",
       "app.toml:4: timeline[0].high: only an expect_rate entry takes it"},
      {"[[timeline]]\nat = 1\nfail = \"MV_EXPLODE\"\n",
       "app.toml:3: timeline[0].fail: 'MV_EXPLODE' is not MV_CHG_WAIT, MV_CHREAD, MV_CLEAR_CHG, "
       "MV_COUNT_MBX, MV_EXIT, MV_F_WRITE, MV_GETENV, MV_GET_TASK_INFO, MV_QUERY_MBX, MV_READ, "
       "MV_READ_MBX, MV_REGISTER, MV_SET_CHG, MV_TAG_TYPE, MV_TEST_TERM, MV_WAKE_CODE, MV_WRITE, "
       "MV_WRITE_MBX"},
      {"[[timeline]]\nat = 1\nfault = \"flood\"\npeer = \"P\"\n",
       "app.toml:1: timeline[0].number: a flood needs its messages a second (1..65535)"},
      {"[[peers]]\nmailbox = \"P\"\nreference = [1]\n",
       "app.toml:3: peers[0].reference: must be [table, index], two whole numbers"},
      {"[[peers]]\nmailbox = \"P\"\nreference = [1, 70000]\n",
       "app.toml:3: peers[0].reference: table and index lie within 0..65535"},
      {"[[timeline]]\nat = 1\nhold = \"T\"\nwhen = 2\n", "app.toml:4: timeline[0].when: unknown field"},
      {"peers = 3\n", "app.toml:1: peers: must be a list of tables ([[peers]])"},
      // Checked before the TOML library sees it, as every description is: the library's
      // whitespace test is undefined on some non-ASCII characters outside strings.
      {"[[peers]]\nmailbox = \"P\"\n\xC2\xA1 = 1\n",
       "app.toml:3: Error while parsing root table: expected keys, tables, whitespace or "
       "comments, saw '?' (non-ASCII characters are allowed in strings and comments only; shown "
       "as '?')"},
      // A control byte the file holds is shown escaped: the error stays one line.
      {"[[peers]]\nmailbox = \"P\"\n\"el\\u001b[2J\" = 2\n",
       "app.toml:3: peers[0].el\\x1B[2J: unknown field"},
  };
  // EXPECT lets the loop go on after a failure, and the streamed text tells which case failed. The
  // record and the error string are made anew each time, so a message left by one case cannot
  // satisfy the next.
  for (const auto& c : cases) {
    AppSimulation sim;
    std::string error;
    EXPECT_EQ(read_app_simulation(c.text, "app.toml", &sim, &error), -1) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The liveness expectations, a kernel fault for the task, the new fault kinds and a peer's own
// references, with their defaults.
TEST(AppSimulation, ReadsTheLivenessExpectationsAndTheFaultsOfTheExchange) {
  AppSimulation sim;
  std::string error;
  ASSERT_EQ(read_app_simulation(R"([[peers]]
mailbox = "P"
node = 3
reference = [5, 7]
[[peers.faults]]
kind = "flood"
number = 100
[[timeline]]
at = 3
expect_rate = "ST_A"
of = "reads"
window = 2
low = 8
high = 12
[[timeline]]
at = 3
expect_rate = "ST_A"
high = 30
[[timeline]]
at = 1
every = 1
expect_change = "LEVEL"
within = 0.5
[[timeline]]
at = 0
fail = "MV_SET_CHG"
number = 7
[[timeline]]
at = 2
fault = "announce"
peer = "P"
)",
                                "app.toml", &sim, &error),
            0)
      << error;
  ASSERT_EQ(sim.peers.size(), 1u);
  // Guards the two dereferences below, since reading through an empty optional is undefined
  // behaviour.
  ASSERT_TRUE(sim.peers[0].reference.has_value());
  EXPECT_EQ(sim.peers[0].reference->first, 5);
  EXPECT_EQ(sim.peers[0].reference->second, 7);
  EXPECT_EQ(sim.peers[0].faults[0].kind, FaultKind::FLOOD);
  // The entries' `at` values are 3, 3, 1, 0 and 2, yet the indexes below follow the text: the
  // reader keeps description order and does not sort by time.
  ASSERT_EQ(sim.timeline.size(), 5u);
  const TimelineEntry& reads = sim.timeline[0];
  EXPECT_EQ(reads.action, TimelineAction::EXPECT_RATE);
  EXPECT_EQ(reads.target, "ST_A");
  EXPECT_EQ(reads.measure, RateMeasure::READS);
  EXPECT_EQ(reads.window, 2.0);
  // Absent bounds become -1 here, which matches neither 8 nor 12, so a bound the reader dropped
  // would be noticed.
  EXPECT_EQ(reads.low.value_or(-1), 8.0);
  EXPECT_EQ(reads.high.value_or(-1), 12.0);
  EXPECT_EQ(sim.timeline[1].measure, RateMeasure::REQUESTS);  // defaults
  EXPECT_EQ(sim.timeline[1].window, 1.0);
  // One bound is enough for a rate entry. The missing one stays empty rather than 0, so "no lower
  // bound" remains distinct from a bound of 0.
  EXPECT_FALSE(sim.timeline[1].low.has_value());
  EXPECT_EQ(sim.timeline[2].action, TimelineAction::EXPECT_CHANGE);
  EXPECT_EQ(sim.timeline[2].within, 0.5);
  EXPECT_EQ(sim.timeline[3].action, TimelineAction::FAIL);
  EXPECT_EQ(sim.timeline[3].target, "MV_SET_CHG");
  // A fail entry has no fields of its own for the code and the number of calls; it borrows
  // `number` and `times` from the nested FaultDescription, whose `kind` says nothing here.
  EXPECT_EQ(sim.timeline[3].fault.number, 7);
  // The struct's own default for `times` is 0, meaning until cleared, so the reader has to put 1
  // there for a fail entry that gives none.
  EXPECT_EQ(sim.timeline[3].fault.times, 1);  // one call by default
  // An announce fault is accepted without a `number`, unlike a flood, which is refused without
  // one.
  EXPECT_EQ(sim.timeline[4].fault.kind, FaultKind::ANNOUNCE);
}

// ctbuild's reader takes the same file and passes over the simulation's sections.
TEST(AppSimulation, RangesPatternsAndClockLayoutsAreRead) {
  constexpr char TEXT[] = R"([[peers]]
mailbox = "P"
[[peers.values]]
address = 2
generator = "pattern"
encoding = "int32_cdab"
pattern = [1, 0.5, -3]
count = 6
stride = 3
across = 10
[[peers.values]]
address = 0
generator = "clock"
layout = "BCD,YP,YR,MO,DY,HR,MI,SC"
start = 763805226
[[peers.values]]
address = 1
generator = "pattern"
pattern = [1]
step = 2
)";
  AppSimulation sim;
  std::string error;
  ASSERT_EQ(read_app_simulation(TEXT, "app.toml", &sim, &error), 0) << error;
  ASSERT_EQ(sim.peers[0].values.size(), 3u);
  const GeneratorDescription& p = sim.peers[0].values[0];
  EXPECT_EQ(p.kind, GeneratorKind::PATTERN);
  EXPECT_EQ(p.encoding, ValueEncoding::INT32_CDAB);
  // The list mixes a TOML integer, 1, with floats, and both kinds arrive as doubles. The extra
  // parentheses are needed because the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(p.pattern, (std::vector<double>{1, 0.5, -3}));
  // The range holds six values and the pattern only three: the reader does not require the two
  // lengths to match.
  EXPECT_EQ(p.count, 6);
  EXPECT_EQ(p.stride, 3);
  EXPECT_EQ(p.across, 10);
  // GeneratorDescription starts `step` at 1, which suits a ramp or counter. For a pattern the
  // reader must replace that with 0, and the third generator below shows that a given step, 2, is
  // still kept.
  EXPECT_EQ(p.step, 0);  // a pattern stands still unless a step is given
  EXPECT_EQ(sim.peers[0].values[1].layout, "BCD,YP,YR,MO,DY,HR,MI,SC");
  // Seconds since 1980-01-01: 763805226 is 8840 days and 29226 seconds, which is 2004-03-15
  // 08:07:06. A double holds whole numbers of this size exactly, so the comparison needs no
  // tolerance.
  EXPECT_EQ(sim.peers[0].values[1].start, 763805226);
  EXPECT_EQ(sim.peers[0].values[2].step, 2);
}

// ctbuild's reader takes the same file and passes over the simulation's sections.

TEST(AppSimulation, TheDescriptionReaderIgnoresTheSimulationsSections) {
  // GOOD ends inside a [[timeline]] entry, but the appended [[station_tables]] header opens a new
  // top-level table, so its fields do not fall into that entry. The std::string is needed because
  // two character arrays cannot be added.
  const std::string text = std::string(GOOD) +
                           "[[station_tables]]\ndest_mailbox = \"PLC_MBX\"\n"
                           "[[station_tables.stations]]\nmailbox = \"ST_A\"\n";
  AppDescription description;
  std::string error;
  EXPECT_EQ(read_app_description(text, "app.toml", &description, &error), 0) << error;
  // Finding one station table shows that the reader gets past the simulation's sections and still
  // takes in what follows them.
  EXPECT_EQ(description.station_tables.size(), 1u);
}

}  // namespace
}  // namespace sb
