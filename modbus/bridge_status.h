// The bridge's status for people and for scripts: one console line per device and per block,
// and the same as JSON (written with nlohmann-json, not by hand).
#pragma once

#include <string>

#include "modbus/bridge.h"
#include "modbus/modbus_config.h"

namespace sb::modbus {

std::string status_lines(const ModbusConfig& config, const BridgeStatus& status);
std::string status_json(const ModbusConfig& config, const BridgeStatus& status);

}  // namespace sb::modbus
