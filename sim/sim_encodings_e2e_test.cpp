// End to end: a meter with its own byte orders and clock record, read by the task through
// ctbuild's files and the demo catalogue, the tags holding what the peer meant.
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

// A big-endian word device (swap) holding a total as a word-swapped float (CDAB, the task's
// REAL32_WS on such a device), the same number plain (ABCD, REAL32) as a cross-check, and a
// BCD date and time in the catalogue's TIM4 layout (BCD,YP,YR,MO,DY,HR,MI,SC: 7 bytes on 4
// words) running from 2004-03-15 08:07:06; and an array with initial values of its own.
constexpr char METER[] = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "METER_MBX"
kind = "mailbox"
[[tags]]
name = "ST_METER"
kind = "mailbox"
[[tags]]
name = "READ"
kind = "digital"
[[tags]]
name = "STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "TOTAL"
kind = "real"
[[tags]]
name = "TOTAL_PLAIN"
kind = "real"
[[tags]]
name = "STAMP"
kind = "long"
[[tags]]
name = "LIMITS"
kind = "analog"
dims = [2, 2]
initial = [[10, 20], [30, 40]]
[[station_tables]]
dest_mailbox = "METER_MBX"
[[station_tables.stations]]
mailbox = "ST_METER"
read_trigger = "READ"
status_tag = "STATUS"
[[station_tables.stations.items]]
tag = "TOTAL"
address = 0
conversion = "REAL32_WS"
[[station_tables.stations.items]]
tag = "TOTAL_PLAIN"
address = 2
conversion = "REAL32"
[[station_tables.stations.items]]
tag = "STAMP"
address = 4
conversion = "TIM4"
[[peers]]
mailbox = "METER_MBX"
element_size = 2
swap = true
count = 8
[[peers.values]]
address = 0
generator = "counter"
encoding = "float32_cdab"
start = -118.625
step = 0
[[peers.values]]
address = 2
generator = "counter"
encoding = "float32_abcd"
start = -118.625
step = 0
[[peers.values]]
address = 4
generator = "clock"
layout = "BCD,YP,YR,MO,DY,HR,MI,SC"
start = 763805226
[[timeline]]
at = 0.3
pulse = "READ"
[[timeline]]
at = 0.8
expect = "STATUS"
value = 0
[[timeline]]
at = 0.8
expect = "TOTAL"
value = -118.625
[[timeline]]
at = 0.8
expect = "TOTAL_PLAIN"
value = -118.625
[[timeline]]
at = 0.8
expect = "STAMP"
value = 763805226
tolerance = 1
[[timeline]]
at = 0.1
expect = "LIMITS[1][0]"
value = 30
)";

TEST_F(SimEndToEnd, AWordSwappedRealAndABcdClockReadAsThePeerMeantThem) {
  EXPECT_EQ(run(METER, 1.0), 0) << failures();
  EXPECT_EQ(result.failed, 0);
  expect_clean_stop();
  EXPECT_EQ(number("TOTAL"), -118.625);  // 0xC2ED4000, in memory 40 00 C2 ED
  EXPECT_EQ(number("TOTAL_PLAIN"), -118.625);
  // Read within the first second of the peer's clock: 2004-03-15 08:07:06 or one second on.
  EXPECT_GE(number("STAMP"), 763805226);
  EXPECT_LE(number("STAMP"), 763805227);
  const std::vector<unsigned char>& m = g_run.peers[0].memory;
  EXPECT_EQ(std::vector<unsigned char>(m.begin(), m.begin() + 4),
            (std::vector<unsigned char>{0x40, 0x00, 0xC2, 0xED}));
  EXPECT_EQ(std::vector<unsigned char>(m.begin() + 8, m.begin() + 14),
            (std::vector<unsigned char>{0x20, 0x04, 0x03, 0x15, 0x08, 0x07}));
  // Every element of the array kept its own initial value (no station writes it).
  TagRef limits{};
  ASSERT_EQ(mvk_find_tag("LIMITS", &limits), 0);
  for (uint16_t e = 0; e < 4; ++e) {
    double value = 0;
    mvk_read_number(TagRef{limits.table, static_cast<uint16_t>(limits.index + e)}, &value);
    EXPECT_EQ(value, 10.0 * (e + 1)) << e;
  }
}

}  // namespace
}  // namespace sb::sim
