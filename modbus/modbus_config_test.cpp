/*
 * Feeds description texts straight to read_modbus_config and checks the result both ways: the
 * fields of the filled ModbusConfig, or -1 with the start of the error line. Each text begins with
 * the same tag list, so a test adds just its own Modbus sections. The "app.toml" passed along is
 * the label that opens the error lines; the text itself comes from memory.
 */
#include "modbus/modbus_config.h"

#include <gtest/gtest.h>

namespace sb::modbus {
namespace {

constexpr char TAGS[] = R"(
[task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "PLC_MBX"
kind = "mailbox"
[[tags]]
name = "IO_MBX"
kind = "mailbox"
[[tags]]
name = "LEVEL"
kind = "analog"
[[tags]]
name = "ST"
kind = "mailbox"
[[station_tables]]
dest_mailbox = "PLC_MBX"
[[station_tables.stations]]
mailbox = "ST"
)";

TEST(ModbusConfig, BlocksOfOneDeviceShareItAndNamesResolveAsCtbuildPlacesThem) {
  const std::string text = std::string(TAGS) + R"(
[modbus_bridge]
task_name = "MB1"
node = 3
[[modbus]]
mailbox = "PLC_MBX"
host = "10.0.0.5"
port = 1502
unit = 7
table = "input_registers"
start = 100
count = 125
timeout_ms = 250
[[modbus]]
mailbox = "IO_MBX"
host = "10.0.0.5"
port = 1502
table = "coils"
count = 2001
scan_ms = 50
mask_write = true
)";
  ModbusConfig c;
  std::string error;
  ASSERT_EQ(read_modbus_config(text, "app.toml", &c, &error), 0) << error;
  EXPECT_EQ(c.task_name, "MB1");
  EXPECT_EQ(c.node, 3);
  EXPECT_EQ(c.reply_mailbox, (TagRef{5, 0}));  // [task] own_mailbox
  // Must hold before devices[0] is read, so a failure ends the test here instead of indexing an
  // empty vector.
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].key, "tcp:10.0.0.5:1502");
  ASSERT_EQ(c.blocks.size(), 2u);
  EXPECT_EQ(c.blocks[0].mailbox, (TagRef{5, 1}));
  EXPECT_EQ(c.blocks[0].unit, 7);
  EXPECT_EQ(c.blocks[0].table, ModbusTable::INPUT_REGISTERS);
  EXPECT_EQ(c.blocks[0].start, 100);
  EXPECT_EQ(c.blocks[0].count, 125);
  EXPECT_EQ(c.blocks[0].timeout_ms, 250);
  // IO_MBX is the third mailbox declared, hence index 2.
  EXPECT_EQ(c.blocks[1].mailbox, (TagRef{5, 2}));
  // The blocks differ in unit (7 and the default 1) and in table, yet share device 0, because the
  // key holds just transport, host and port.
  EXPECT_EQ(c.blocks[1].device, 0u);
  EXPECT_EQ(c.blocks[1].scan_ms, 50);
  EXPECT_TRUE(c.blocks[1].mask_write);
}

TEST(ModbusConfig, RtuSettings) {
  const std::string text = std::string(TAGS) + R"(
[[modbus]]
mailbox = "PLC_MBX"
transport = "rtu"
device = "/dev/ttyUSB0"
baud = 9600
parity = "even"
stop_bits = 1
table = "holding_registers"
count = 4
)";
  ModbusConfig c;
  std::string error;
  ASSERT_EQ(read_modbus_config(text, "app.toml", &c, &error), 0) << error;
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_TRUE(c.devices[0].rtu);
  EXPECT_EQ(c.devices[0].baud, 9600);
  // The word "even" in the text is stored as the single letter.
  EXPECT_EQ(c.devices[0].parity, 'E');
}

TEST(ModbusConfig, ErrorsNameTheLineAndTheField) {
  struct Case {
    const char* block;
    // The beginning of the expected message, not necessarily all of it.
    const char* error;
  } cases[] = {
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\ncount = 8\ncolour = 1\n",
       "app.toml:28: modbus[0].colour: unknown field"},
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\ncount = 8\nscan_mss = 100\n",
       "app.toml:28: modbus[0].scan_mss: unknown field (did you mean 'scan_ms'?)"},
      {"mailbox = \"LEVEL\"\ntable = \"coils\"\ncount = 8\n",
       "app.toml:25: modbus[0].mailbox: 'LEVEL' is not a mailbox"},
      {"mailbox = \"NOPE\"\ntable = \"coils\"\ncount = 8\n", "app.toml:25: modbus[0].mailbox: no tag 'NOPE' in [[tags]]"},
      {"mailbox = \"PLC_MBX\"\ntable = \"registers\"\ncount = 8\n",
       "app.toml:26: modbus[0].table: 'registers' is not coils"},
      {"mailbox = \"PLC_MBX\"\ntable = \"holding_registers\"\ncount = 2057\n",
       "app.toml:27: modbus[0].count: 2057 is outside 1..2056"},
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\nstart = 65530\ncount = 7\n",
       "app.toml:28: modbus[0].count: 7 elements from 65530 pass the last Modbus address 65535"},
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\n", "app.toml:24: modbus[0].count: required"},
      {"mailbox = \"PLC_MBX\"\ntransport = \"udp\"\ntable = \"coils\"\ncount = 1\n",
       "app.toml:26: modbus[0].transport: 'udp' is not tcp or rtu"},
      {"mailbox = \"PLC_MBX\"\ntransport = \"rtu\"\ntable = \"coils\"\ncount = 1\n",
       "app.toml:26: modbus[0].device: required for an rtu block"},
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\ncount = 1\n[[modbus]]\nmailbox = \"PLC_MBX\"\n"
       "table = \"coils\"\ncount = 1\n",
       "app.toml:29: modbus[1].mailbox: 'PLC_MBX' is served by the block of line 24 already"},
      {"mailbox = \"PLC_MBX\"\ntable = \"coils\"\ncount = 1\nunit = 256\n",
       "app.toml:28: modbus[0].unit: 256 is outside 0..255"},
      {"mailbox = \"PLC_MBX\"\ntransport = \"rtu\"\ndevice = \"/dev/ttyS0\"\ntable = \"coils\"\n"
       "count = 1\nunit = 248\n",
       "app.toml:30: modbus[0].unit: 248 is outside 0..247"},
  };
  // The address case sits one past the edge: 7 elements from 65530 would end at 65536, while 6
  // would end at 65535 and fit.
  for (const Case& c : cases) {
    ModbusConfig config;
    std::string error;
    const std::string text = std::string(TAGS) + "\n[[modbus]]\n" + c.block;
    EXPECT_EQ(read_modbus_config(text, "app.toml", &config, &error), -1) << c.block;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(ModbusConfig, ADescriptionWithoutBlocksIsAnError) {
  ModbusConfig config;
  std::string error;
  EXPECT_EQ(read_modbus_config(TAGS, "app.toml", &config, &error), -1);
  EXPECT_NE(error.find("no [[modbus]] block"), std::string::npos) << error;
}

}  // namespace
}  // namespace sb::modbus
