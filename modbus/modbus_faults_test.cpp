// Device faults end to end: a device busy exception, a device that stops answering, one that
// closes the connection, a short answer and an answer cut off. Each ends in the error reply of
// its request's kind, with its number in the station's status tag, while the bridge goes on
// serving the healthy device's block.
#include "modbus/modbus_test_support.h"

namespace sb::modbus {
namespace {

using namespace sb::modbus::testing;

struct Fault {
  const char* name;  // the server's port of that fault; the station ST_<name>
  uint16_t error;    // the status the station ends in
};
constexpr Fault FAULTS[] = {
    {"busy", ERROR_EXCEPTION_BASE + 6},  // device busy
    {"silent", ERROR_TIMEOUT},
    {"close", ERROR_NO_CONNECTION},
    {"short", ERROR_BAD_RESPONSE},
    {"cut", ERROR_NO_CONNECTION},
};

std::string description() {
  std::string tags = "[task]\nown_mailbox = \"TAGRELAY_MBX\"\n";
  std::string stations, blocks;
  auto tag = [&](const std::string& name, const char* kind, bool status = false) {
    tags += "[[tags]]\nname = \"" + name + "\"\nkind = \"" + kind + "\"\n" +
            (status ? "initial = -1\n" : "");
  };
  auto station = [&](const std::string& name, const std::string& port, bool write) {
    tag(name + "_MBX", "mailbox");
    tag("ST_" + name, "mailbox");
    tag(name + "_READ", "digital");
    tag(name + "_STATUS", "analog", true);
    tag(name + "_VALUE", "analog");
    stations += "[[station_tables]]\ndest_mailbox = \"" + name + "_MBX\"\n" +
                "[[station_tables.stations]]\nmailbox = \"ST_" + name + "\"\nread_trigger = \"" +
                name + "_READ\"\nstatus_tag = \"" + name + "_STATUS\"\naddressing = 1\n" +
                "[[station_tables.stations.items]]\ntag = \"" + name +
                "_VALUE\"\naddress = 0\nconversion = \"WORD\"\n";
    if (write) {
      tag("ST_" + name + "_W", "mailbox");
      tag(name + "_W_STATUS", "analog", true);
      tag(name + "_SET", "analog");
      stations += "[[station_tables.stations]]\nmailbox = \"ST_" + name +
                  "_W\"\nwrite_mode = 1\nstatus_tag = \"" + name +
                  "_W_STATUS\"\naddressing = 1\n[[station_tables.stations.items]]\ntag = \"" +
                  name + "_SET\"\naddress = 10\nconversion = \"WORD\"\n";
    }
    blocks += "[[modbus]]\nmailbox = \"" + name + "_MBX\"\nport = {" + port +
              "}\ntable = \"holding_registers\"\ncount = 12\ntimeout_ms = 200\n";
  };
  tag("TAGRELAY_MBX", "mailbox");
  station("OK", "modbus", false);
  for (const Fault& f : FAULTS) {
    std::string name = f.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    station(name, f.name, std::string(f.name) == "busy");
  }
  return tags + stations + blocks;
}

TEST_F(ModbusEndToEnd, EveryDeviceFaultEndsInItsErrorReplyAndTheOtherBlocksGoOn) {
  ASSERT_TRUE(start(description()));
  for (const char* trigger : {"OK_READ", "BUSY_READ", "SILENT_READ", "CLOSE_READ", "SHORT_READ",
                              "CUT_READ"}) {
    set(trigger, 1);
  }
  EXPECT_TRUE(reaches("OK_STATUS", 0));
  // A change before its station has learnt the peer is not kept: the write station shares the
  // busy block with the read station, whose error reply comes after both query replies.
  EXPECT_TRUE(reaches("BUSY_STATUS", ERROR_EXCEPTION_BASE + 6));
  set("BUSY_SET", 5, false);
  EXPECT_EQ(number("OK_VALUE"), -1234);
  for (const Fault& f : FAULTS) {
    std::string name = f.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(reaches((name + "_STATUS").c_str(), f.error)) << f.name << " ends in "
                                                              << number((name + "_STATUS").c_str());
    EXPECT_EQ(number((name + "_VALUE").c_str()), 0) << f.name << ": nothing stored";
  }
  EXPECT_TRUE(reaches("BUSY_W_STATUS", ERROR_EXCEPTION_BASE + 6));
  // The healthy block is read again while the faulty ones stay as they are, and a device that
  // closed its connection is connected to again.
  set("OK_STATUS", -1);
  set("OK_READ", 0);
  set("OK_READ", 1);
  set("CLOSE_STATUS", -1);
  set("CLOSE_READ", 0);
  set("CLOSE_READ", 1);
  EXPECT_TRUE(reaches("OK_STATUS", 0));
  EXPECT_TRUE(reaches("CLOSE_STATUS", ERROR_NO_CONNECTION));
  EXPECT_EQ(stop_all(), 0);
  ASSERT_EQ(status_.devices.size(), 6u);
  EXPECT_EQ(status_.devices[0].exceptions + status_.devices[0].timeouts + status_.devices[0].lost,
            0u);
  EXPECT_GE(status_.devices[1].exceptions, 2u);  // busy: the read and the write
  EXPECT_GE(status_.devices[2].timeouts, 1u);    // silent
  EXPECT_GE(status_.devices[3].reconnects, 1u);  // close, asked twice
  EXPECT_GE(status_.devices[4].bad_responses, 1u);
}

// A device that refuses every connection, and one that never answers, each with a block
// scanned every 20 ms beside a read station's: the read is answered with its error within the
// back-off or the response timeout, and again after a new trigger. (The device that could not
// be reached held the requests while its attempts went to the scans, the silent one answered
// scan after scan: either way the station waited with no status until the task's reply
// timeout.)
std::string scanned_beside(const char* port) {
  return std::string(R"([task]
own_mailbox = "TAGRELAY_MBX"
[[tags]]
name = "TAGRELAY_MBX"
kind = "mailbox"
[[tags]]
name = "DEV_MBX"
kind = "mailbox"
[[tags]]
name = "SCAN_MBX"
kind = "mailbox"
[[tags]]
name = "ST_DEV"
kind = "mailbox"
[[tags]]
name = "DEV_READ"
kind = "digital"
[[tags]]
name = "DEV_STATUS"
kind = "analog"
initial = -1
[[tags]]
name = "DEV_VALUE"
kind = "analog"
[[station_tables]]
dest_mailbox = "DEV_MBX"
[[station_tables.stations]]
mailbox = "ST_DEV"
read_trigger = "DEV_READ"
status_tag = "DEV_STATUS"
addressing = 1
[[station_tables.stations.items]]
tag = "DEV_VALUE"
address = 0
conversion = "WORD"
[[modbus]]
mailbox = "DEV_MBX"
port = {)") + port + R"(}
table = "holding_registers"
count = 4
timeout_ms = 200
[[modbus]]
mailbox = "SCAN_MBX"
port = {)" + port + R"(}
table = "input_registers"
count = 2
timeout_ms = 200
scan_ms = 20
)";
}

class ScannedBesideTest : public ModbusEndToEnd {
 protected:
  void reads_end_in(const char* port, uint16_t error) {
    ASSERT_TRUE(start(scanned_beside(port)));
    for (int round = 0; round < 2; ++round) {
      set("DEV_STATUS", -1);
      set("DEV_READ", 0);
      set("DEV_READ", 1);
      EXPECT_TRUE(reaches("DEV_STATUS", error, 3000))
          << "round " << round << ": status " << number("DEV_STATUS");
    }
    EXPECT_EQ(number("DEV_VALUE"), 0) << "nothing stored";
    EXPECT_EQ(stop_all(), 0);
  }
};

TEST_F(ScannedBesideTest, ADeviceThatCannotBeReachedAnswersEveryRequestAtOnce) {
  reads_end_in("down", ERROR_NO_CONNECTION);
}

TEST_F(ScannedBesideTest, ASilentDeviceAnswersRequestsBetweenItsScans) {
  reads_end_in("silent", ERROR_TIMEOUT);
}

}  // namespace
}  // namespace sb::modbus
