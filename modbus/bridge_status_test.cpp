#include "modbus/bridge_status.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace sb::modbus {
namespace {

// What scripts read must be JSON whatever the counts hold: a round trip never measured (NaN),
// an error text from the C library in another encoding.
TEST(BridgeStatus, TheJsonParsesWhateverTheFiguresHold) {
  ModbusConfig config;
  config.devices.push_back(ModbusDevice{});
  config.devices[0].key = "tcp:127.0.0.1:502";
  config.blocks.push_back(ModbusBlock{});
  config.blocks[0].mailbox_name = "PLC_MBX";
  BridgeStatus status;
  status.seconds = 2.5;
  status.devices.push_back(DeviceStats{});
  status.devices[0].requests = UINT64_MAX;
  status.devices[0].last_round_trip_ms = std::numeric_limits<double>::quiet_NaN();
  status.devices[0].last_error_text = "Verbindung zur\xfc" "ckgesetzt";  // Latin-1, not UTF-8
  status.blocks.push_back(BlockStats{});
  status.blocks[0].reads = 7;

  const nlohmann::json j = nlohmann::json::parse(status_json(config, status));
  EXPECT_EQ(j["seconds"], 2.5);
  EXPECT_EQ(j["devices"][0]["device"], "tcp:127.0.0.1:502");
  EXPECT_EQ(j["devices"][0]["requests"].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(j["devices"][0]["last_round_trip_ms"].is_null());
  EXPECT_TRUE(j["devices"][0]["last_error_text"].is_string());
  EXPECT_EQ(j["blocks"][0]["mailbox"], "PLC_MBX");
  EXPECT_EQ(j["blocks"][0]["reads"], 7);
}

}  // namespace
}  // namespace sb::modbus
