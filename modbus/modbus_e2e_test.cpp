// End to end against a Modbus server that no one here wrote: Debian's pymodbus, filled by
// pymodbus's own payload builder (modbus_test_server.py), the bridge as the task's peer and the
// task program itself beside the served kernel. Every tag value is checked, and every write
// through pymodbus's own client.
#include "modbus/modbus_test_support.h"

namespace sb::modbus {
namespace {

using namespace sb::modbus::testing;

std::string tags(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::string out;
  for (const auto& [name, kind] : list) {
    const std::string n = name;
    out += "[[tags]]\nname = \"" + n + "\"\nkind = \"" + kind + "\"\n";
    // A status that is not 0 until the first completion writes it.
    if (n.size() > 7 && n.compare(n.size() - 7, 7, "_STATUS") == 0) out += "initial = -1\n";
  }
  return out;
}

std::string item(const char* tag, int address, const char* conversion, int bit = -1) {
  return "[[station_tables.stations.items]]\ntag = \"" + std::string(tag) +
         "\"\naddress = " + std::to_string(address) + "\nconversion = \"" + conversion + "\"\n" +
         (bit >= 0 ? "bit = " + std::to_string(bit) + "\n" : "");
}

// A holding-register block (300 registers: three requests), a write station item by item
// (typed where possible) and one by block, input registers sent as RECEIVE on a scan, a coil
// block of 2100 coils (two requests) read on a trigger with coils written item by item in
// block format, discrete inputs, and a block beyond the device's memory.
const std::string APP =
    "[task]\nown_mailbox = \"TAGRELAY_MBX\"\n" +
    tags({{"TAGRELAY_MBX", "mailbox"}, {"HR_MBX", "mailbox"}, {"IR_MBX", "mailbox"},
          {"CO_MBX", "mailbox"}, {"DI_MBX", "mailbox"}, {"BAD_MBX", "mailbox"},
          {"ST_HR", "mailbox"}, {"ST_HRW", "mailbox"}, {"ST_HRB", "mailbox"},
          {"ST_IR", "mailbox"}, {"ST_CO", "mailbox"}, {"ST_COW", "mailbox"},
          {"ST_DI", "mailbox"}, {"ST_BAD", "mailbox"},
          {"HR_READ", "digital"}, {"CO_READ", "digital"}, {"DI_READ", "digital"},
          {"BAD_READ", "digital"}, {"B_WRITE", "digital"},
          {"HR_STATUS", "analog"}, {"HRW_STATUS", "analog"}, {"HRB_STATUS", "analog"},
          {"IR_STATUS", "analog"}, {"CO_STATUS", "analog"}, {"COW_STATUS", "analog"},
          {"DI_STATUS", "analog"}, {"BAD_STATUS", "analog"},
          {"H_INT16", "analog"}, {"H_INT32", "long"}, {"H_REAL", "real"},
          {"H_REAL_WS", "real"}, {"H_LONG_WS", "long"}, {"H_BIT5", "digital"},
          {"H_FAR", "analog"},
          {"W_WORD", "analog"}, {"W_REAL", "real"}, {"W_BIT", "digital"}, {"W_LOW", "analog"},
          {"B_WORD", "analog"}, {"B_LONG", "long"},
          {"I_WORD", "analog"}, {"I_REAL", "real"}, {"I_REAL_WS", "real"},
          {"C0", "digital"}, {"C1", "digital"}, {"C2", "digital"}, {"C7", "digital"},
          {"C_FAR", "digital"}, {"CW20", "digital"}, {"CW22", "digital"},
          {"D1", "digital"}, {"D2", "digital"}, {"D4", "digital"}, {"BAD_WORD", "analog"}}) +
    R"(
[[station_tables]]
dest_mailbox = "HR_MBX"
[[station_tables.stations]]
mailbox = "ST_HR"
read_trigger = "HR_READ"
status_tag = "HR_STATUS"
addressing = 1
)" + item("H_INT16", 0, "WORD") + item("H_INT32", 1, "LONG") + item("H_REAL", 3, "REAL32") +
    item("H_REAL_WS", 5, "REAL32_WS") + item("H_LONG_WS", 7, "LONG_WS") +
    item("H_BIT5", 9, "BIT", 5) + item("H_FAR", 299, "WORD") + R"(
[[station_tables.stations]]
mailbox = "ST_HRW"
write_mode = 1
status_tag = "HRW_STATUS"
addressing = 1
)" + item("W_WORD", 10, "WORD") + item("W_REAL", 11, "REAL32") + item("W_BIT", 13, "BIT", 3) +
    item("W_LOW", 14, "BYTE_LO") + R"(
[[station_tables.stations]]
mailbox = "ST_HRB"
write_trigger = "B_WRITE"
status_tag = "HRB_STATUS"
addressing = 1
)" + item("B_WORD", 20, "WORD") + item("B_LONG", 21, "LONG") + R"(
[[station_tables]]
dest_mailbox = "IR_MBX"
[[station_tables.stations]]
mailbox = "ST_IR"
rcv_enabled = 1
status_tag = "IR_STATUS"
addressing = 1
)" + item("I_WORD", 0, "WORD") + item("I_REAL", 1, "REAL32") + item("I_REAL_WS", 3, "REAL32_WS") +
    R"(
[[station_tables]]
dest_mailbox = "CO_MBX"
[[station_tables.stations]]
mailbox = "ST_CO"
read_trigger = "CO_READ"
status_tag = "CO_STATUS"
addressing = 1
)" + item("C0", 0, "BIT") + item("C1", 1, "BIT") + item("C2", 2, "BIT") + item("C7", 7, "BIT") +
    item("C_FAR", 2050, "BIT") + R"(
[[station_tables.stations]]
mailbox = "ST_COW"
write_mode = 2
status_tag = "COW_STATUS"
addressing = 1
)" + item("CW20", 20, "BIT") + item("CW22", 22, "BIT") + R"(
[[station_tables]]
dest_mailbox = "DI_MBX"
[[station_tables.stations]]
mailbox = "ST_DI"
read_trigger = "DI_READ"
status_tag = "DI_STATUS"
addressing = 1
)" + item("D1", 1, "BIT") + item("D2", 2, "BIT") + item("D4", 4, "BIT") + R"(
[[station_tables]]
dest_mailbox = "BAD_MBX"
[[station_tables.stations]]
mailbox = "ST_BAD"
read_trigger = "BAD_READ"
status_tag = "BAD_STATUS"
addressing = 1
)" + item("BAD_WORD", 390, "WORD") + R"(
[[modbus]]
mailbox = "HR_MBX"
port = {modbus}
table = "holding_registers"
count = 300
[[modbus]]
mailbox = "IR_MBX"
port = {modbus}
table = "input_registers"
count = 5
scan_ms = 100
[[modbus]]
mailbox = "CO_MBX"
port = {modbus}
table = "coils"
count = 2100
[[modbus]]
mailbox = "DI_MBX"
port = {modbus}
table = "discrete_inputs"
count = 8
[[modbus]]
mailbox = "BAD_MBX"
port = {modbus}
table = "holding_registers"
start = 390
count = 20
)";

TEST_F(ModbusEndToEnd, ReadsWritesAndReportsErrorsAgainstPymodbus) {
  ASSERT_TRUE(start(APP));
  // Reads on a trigger: every tag as pymodbus's builder wrote it.
  set("HR_READ", 1);
  set("CO_READ", 1);
  set("DI_READ", 1);
  set("BAD_READ", 1);
  EXPECT_TRUE(reaches("HR_STATUS", 0));
  EXPECT_EQ(number("H_INT16"), -1234);
  EXPECT_EQ(number("H_INT32"), 123456789);
  EXPECT_EQ(number("H_REAL"), 3.25);
  EXPECT_EQ(number("H_REAL_WS"), -1500.5);
  EXPECT_EQ(number("H_LONG_WS"), -7654321);
  EXPECT_EQ(number("H_BIT5"), 1);
  EXPECT_EQ(number("H_FAR"), 777);  // the third of three requests
  EXPECT_TRUE(reaches("CO_STATUS", 0));
  EXPECT_EQ(number("C0"), 1);
  EXPECT_EQ(number("C1"), 0);
  EXPECT_EQ(number("C2"), 1);
  EXPECT_EQ(number("C7"), 1);
  EXPECT_EQ(number("C_FAR"), 1);  // the second of two requests
  EXPECT_TRUE(reaches("DI_STATUS", 0));
  EXPECT_EQ(number("D1"), 1);
  EXPECT_EQ(number("D2"), 0);
  EXPECT_EQ(number("D4"), 1);
  // Input registers come unasked, as RECEIVE on the block's scan.
  EXPECT_TRUE(reaches("IR_STATUS", 0));
  EXPECT_EQ(number("I_WORD"), 4321);
  EXPECT_EQ(number("I_REAL"), 21.5);
  EXPECT_EQ(number("I_REAL_WS"), -0.125);
  // A block past the device's memory: pymodbus answers "illegal data address" (exception 2).
  EXPECT_TRUE(reaches("BAD_STATUS", ERROR_EXCEPTION_BASE + 2));

  // Writes item by item: a whole word, a real over two registers, one bit and one byte of a
  // register that keep the rest of it.
  set("W_WORD", -2, false);
  set("W_REAL", 0.5, false);
  set("W_BIT", 1, false);
  set("W_LOW", 0x34, false);
  EXPECT_EQ(device_reaches("hr", 10, 5, "65534 16128 0 264 43828"), "65534 16128 0 264 43828");
  EXPECT_TRUE(reaches("HRW_STATUS", 0));
  // A block write of two items: FC16 over three registers.
  set("B_WORD", 4660, false);
  set("B_LONG", -2, false);
  set("B_WRITE", 1);
  EXPECT_EQ(device_reaches("hr", 20, 3, "4660 65535 65534"), "4660 65535 65534");
  EXPECT_TRUE(reaches("HRB_STATUS", 0));
  // Coils item by item in block format.
  set("CW20", 1, false);
  set("CW22", 1, false);
  EXPECT_EQ(device_reaches("co", 20, 4, "1 0 1 0"), "1 0 1 0");
  EXPECT_TRUE(reaches("COW_STATUS", 0));

  EXPECT_EQ(stop_all(), 0) << file_text("task_out.txt");

  EXPECT_EQ(bridge_code_, 0);
  ASSERT_EQ(status_.devices.size(), 1u);  // every block on one connection
  EXPECT_GE(status_.devices[0].requests, 9u);
  EXPECT_GE(status_.devices[0].exceptions, 1u);
  EXPECT_EQ(status_.devices[0].timeouts, 0u);
  EXPECT_EQ(status_.dropped, 0u);
}

}  // namespace
}  // namespace sb::modbus
