// The Modbus I/O server's description: the `[[modbus]]` blocks and the `[modbus_bridge]` table of
// APPDIR/app.toml, read here with toml++ (ctbuild ignores both sections). Each block is one
// mailbox that the bridge serves, mapped onto one range of one Modbus table of one device.
//
//   [modbus_bridge]                  optional
//   task_name = "MODBUS"             the kernel task name the bridge registers under
//   node = 0                         the node number in its replies (0: the task's own node,
//                                    whose reads come as forced writes of the station's mailbox)
//   reply_mailbox = "TAGRELAY_MBX"   where answers go; default [task] own_mailbox
//
//   [[modbus]]
//   mailbox = "PLC_MBX"              required: a mailbox tag of [[tags]], one block per mailbox
//   transport = "tcp"                "tcp" (host, port) or "rtu" (device, baud, parity,
//   host = "127.0.0.1"               data_bits, stop_bits)
//   port = 502
//   unit = 1                         unit id 0..255 (rtu 0..247)
//   table = "holding_registers"      "coils", "discrete_inputs", "holding_registers",
//                                    "input_registers"
//   start = 0                        first Modbus address of the block (as on the wire, 0-based)
//   count = 10                       elements: registers or bits
//   timeout_ms = 500                 response timeout
//   scan_ms = 0                      RECEIVE: read every so often, sent when it changed (0 off)
//   mask_write = false               single bits and bytes of a register with function 22
//                                    instead of a read and a write
//
// Blocks on the same device (tcp host and port, or rtu device) share one connection. Tag names
// resolve to the references ctbuild gives them (tools/app_tables.h), so that the bridge names
// the mailboxes object.ct names. Every field is checked: an unknown field, a wrong type or a
// value out of range is an error naming the file, the line and the field, never a default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb::modbus {

enum class ModbusTable { COILS, DISCRETE_INPUTS, HOLDING_REGISTERS, INPUT_REGISTERS };

// The name of a table as the description writes it.
const char* table_name(ModbusTable table);
inline bool table_is_bits(ModbusTable t) {
  return t == ModbusTable::COILS || t == ModbusTable::DISCRETE_INPUTS;
}
inline bool table_is_writable(ModbusTable t) {
  return t == ModbusTable::COILS || t == ModbusTable::HOLDING_REGISTERS;
}

// The largest blocks one 4112-byte payload holds: 2056 registers; bits count / 8 + 1 bytes.
inline constexpr uint32_t MAX_BLOCK_REGISTERS = 2056;
inline constexpr uint32_t MAX_BLOCK_BITS = 32887;

struct ModbusDevice {
  std::string key;  // "tcp:host:port" or "rtu:device": blocks with one key share the connection
  bool rtu = false;
  std::string host;
  int port = 502;
  std::string device;
  int baud = 19200;
  char parity = 'N';  // 'N', 'E', 'O'
  int data_bits = 8;
  int stop_bits = 1;
};

struct ModbusBlock {
  std::string mailbox_name;
  TagRef mailbox{};
  std::size_t device = 0;  // index into ModbusConfig::devices
  int unit = 1;
  ModbusTable table = ModbusTable::HOLDING_REGISTERS;
  uint16_t start = 0;
  uint16_t count = 1;
  int timeout_ms = 500;
  int scan_ms = 0;
  bool mask_write = false;
  int line = 0;
};

struct ModbusConfig {
  std::string task_name = "MODBUS";
  uint8_t node = 0;
  std::string reply_mailbox_name;
  TagRef reply_mailbox{};
  std::vector<ModbusDevice> devices;
  std::vector<ModbusBlock> blocks;
};

// Parses the description text. 0, or -1 with one error line in *error.
int read_modbus_config(const std::string& text, const std::string& source, ModbusConfig* out,
                       std::string* error);
// Reads APPDIR/app.toml and parses it; the error line names the file.
int read_modbus_config_file(const std::string& path, ModbusConfig* out, std::string* error);

}  // namespace sb::modbus
