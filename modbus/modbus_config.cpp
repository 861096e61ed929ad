/*
 * Reads the Modbus part of an application description into a ModbusConfig and refuses it at the
 * first error. The text is read twice: first as a whole description, to get the table of placed
 * tags, then as plain TOML for the bridge's own settings. read_modbus_config takes the optional
 * [modbus_bridge] table and the reply mailbox, then hands each [[modbus]] table to block, which
 * checks it and appends it to the configuration, joining blocks of the same device under one
 * entry. A Reader carries the error state through all of this, and its failed flag stops the loop.
 */
#include "modbus/modbus_config.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/app_description.h"
#include "tools/app_tables.h"
#include "tools/toml_fields.h"

namespace sb::modbus {
namespace {

struct TableName {
  const char* name;
  ModbusTable table;
};
// Used both ways: block looks up the table by its text and table_name finds the text for a table,
// so one entry here serves the reader and the status output.
constexpr TableName TABLES[] = {{"coils", ModbusTable::COILS},
                                {"discrete_inputs", ModbusTable::DISCRETE_INPUTS},
                                {"holding_registers", ModbusTable::HOLDING_REGISTERS},
                                {"input_registers", ModbusTable::INPUT_REGISTERS}};

// The first error wins; every step after it is skipped by its caller.
struct Reader : TomlFields {
  // A mailbox of the description, by name, at the reference ctbuild gives it.
  bool mailbox(const std::vector<PlacedTag>& tags, const std::string& name, int line,
               const std::string& field, TagRef* ref) {
    const PlacedTag* tag = nullptr;
    std::string reason;
    if (resolve_placed(tags, name, ref, &tag, &reason) != 0) return fail(line, field, reason);
    // The null test must come first, since the kind is read through the pointer.
    if (tag == nullptr || tag->kind != MAILBOX_TABLE) {
      return fail(line, field, "'" + name + "' is not a mailbox");
    }
    return true;
  }
};

// Returns nothing; the caller looks at r.failed. config is changed only in the last lines, after
// every check, so a refused block adds neither a device nor a block.
void block(Reader& r, const toml::table& t, const std::string& path,
           const std::vector<PlacedTag>& tags, ModbusConfig* config) {
  static const std::set<std::string> known = {
      "mailbox", "transport", "host",  "port",       "device",  "baud",       "parity",
      "data_bits", "stop_bits", "unit", "table",     "start",   "count",      "timeout_ms",
      "scan_ms", "mask_write"};
  if (!r.keys(t, path, known)) return;
  ModbusBlock b;
  b.line = line_of(t);
  ModbusDevice d;
  std::string transport = "tcp", table, parity = "none";
  // Reused for each number. The code counts on whole() leaving v alone when the key is absent, so
  // v must be set to the default, or to a value that means absent, before each call.
  int64_t v = 0;
  if (!r.text(t, "mailbox", path, &b.mailbox_name) || !r.text(t, "transport", path, &transport) ||
      !r.text(t, "host", path, &d.host) || !r.text(t, "device", path, &d.device) ||
      !r.text(t, "table", path, &table) || !r.text(t, "parity", path, &parity)) {
    return;
  }
  if (b.mailbox_name.empty()) {
    r.fail(b.line, path + "mailbox", "required");
    return;
  }
  const toml::node* mailbox_node = t.get("mailbox");
  if (!r.mailbox(tags, b.mailbox_name, line_of(*mailbox_node), path + "mailbox", &b.mailbox)) {
    return;
  }
  // One mailbox can feed only one block. The comparison uses the resolved references, not the
  // names.
  for (const ModbusBlock& other : config->blocks) {
    if (other.mailbox == b.mailbox) {
      r.fail(line_of(*mailbox_node), path + "mailbox",
             "'" + b.mailbox_name + "' is served by the block of line " +
                 std::to_string(other.line) + " already");
      return;
    }
  }
  const int transport_line = t.get("transport") ? line_of(*t.get("transport")) : b.line;
  if (transport == "tcp") {
    if (d.host.empty()) d.host = "127.0.0.1";
    if (!r.whole(t, "port", path, 1, 65535, &v)) return;
    // The accepted range starts at 1, so 0 can only mean that no port was given, and 502 is taken.
    d.port = static_cast<int>(v == 0 ? 502 : v);
    if (t.get("device") || t.get("baud") || t.get("parity") || t.get("data_bits") ||
        t.get("stop_bits")) {
      r.fail(transport_line, path + "transport", "serial settings given for a tcp block");
      return;
    }
    d.key = "tcp:" + d.host + ":" + std::to_string(d.port);
  } else if (transport == "rtu") {
    d.rtu = true;
    if (d.device.empty()) {
      r.fail(transport_line, path + "device", "required for an rtu block");
      return;
    }
    if (t.get("host") || t.get("port")) {
      r.fail(transport_line, path + "transport", "host or port given for an rtu block");
      return;
    }
    // The device's default goes in first and comes back unchanged if the key is missing; data_bits
    // and stop_bits work the same way.
    v = d.baud;
    if (!r.whole(t, "baud", path, 50, 4000000, &v)) return;
    d.baud = static_cast<int>(v);
    v = d.data_bits;
    if (!r.whole(t, "data_bits", path, 5, 8, &v)) return;
    d.data_bits = static_cast<int>(v);
    v = d.stop_bits;
    if (!r.whole(t, "stop_bits", path, 1, 2, &v)) return;
    d.stop_bits = static_cast<int>(v);
    if (parity == "none") {
      d.parity = 'N';
    } else if (parity == "even") {
      d.parity = 'E';
    } else if (parity == "odd") {
      d.parity = 'O';
    } else {
      // The key must exist here: without it parity would still be "none" and have matched above.
      r.fail(line_of(*t.get("parity")), path + "parity", "'" + parity + "' is not none, even or odd");
      return;
    }
    // Names the serial line alone, without baud or parity, so that two blocks with different
    // settings on one line meet in the comparison below instead of becoming two devices.
    d.key = "rtu:" + d.device;
  } else {
    r.fail(transport_line, path + "transport", "'" + transport + "' is not tcp or rtu");
    return;
  }
  bool found = false;
  for (const TableName& n : TABLES) {
    if (table == n.name) {
      b.table = n.table;
      found = true;
    }
  }
  // A missing table leaves the text empty, which matches no entry, so this one test catches both a
  // missing and a misspelt table; the message tells them apart.
  if (!found) {
    r.fail(t.get("table") ? line_of(*t.get("table")) : b.line, path + "table",
           table.empty() ? "required (coils, discrete_inputs, holding_registers, input_registers)"
                         : "'" + table + "' is not coils, discrete_inputs, holding_registers "
                                         "or input_registers");
    return;
  }
  v = 1;
  // RTU addresses end at 247 (248..255 are reserved on a serial line); TCP takes any byte.
  if (!r.whole(t, "unit", path, 0, d.rtu ? 247 : 255, &v)) return;
  b.unit = static_cast<int>(v);
  v = 0;
  if (!r.whole(t, "start", path, 0, 65535, &v)) return;
  b.start = static_cast<uint16_t>(v);
  const int64_t most = table_is_bits(b.table) ? MAX_BLOCK_BITS : MAX_BLOCK_REGISTERS;
  v = 0;
  if (!r.whole(t, "count", path, 1, most, &v)) return;
  // Zero lies outside the accepted range, so it means that count was not given.
  if (v == 0) {
    r.fail(b.line, path + "count", "required");
    return;
  }
  // start + count is one past the last address: 65530 with 6 gives 65536 and ends at 65535, which
  // fits, while 65530 with 7 is refused. The sum is 64-bit, so it cannot wrap.
  if (b.start + v > 65536) {
    r.fail(line_of(*t.get("count")), path + "count",
           std::to_string(v) + " elements from " + std::to_string(b.start) +
               " pass the last Modbus address 65535");
    return;
  }
  b.count = static_cast<uint16_t>(v);
  v = b.timeout_ms;
  if (!r.whole(t, "timeout_ms", path, 1, 60000, &v)) return;
  b.timeout_ms = static_cast<int>(v);
  v = 0;
  if (!r.whole(t, "scan_ms", path, 0, 3600000, &v)) return;
  b.scan_ms = static_cast<int>(v);
  if (!r.flag(t, "mask_write", path, &b.mask_write)) return;
  // Blocks of one device share its connection: their serial settings must agree.
  std::size_t index = config->devices.size();
  // index keeps the list's size unless an equal key is found. A second block on the same serial
  // line at 19200 baud is refused if the first has 9600. TCP blocks leave these fields at their
  // defaults and so always agree.
  for (std::size_t i = 0; i < config->devices.size(); ++i) {
    const ModbusDevice& o = config->devices[i];
    if (o.key != d.key) continue;
    if (o.baud != d.baud || o.parity != d.parity || o.data_bits != d.data_bits ||
        o.stop_bits != d.stop_bits) {
      r.fail(transport_line, path + "transport",
             "serial settings differ from another block on " + d.device);
      return;
    }
    index = i;
  }
  if (index == config->devices.size()) config->devices.push_back(d);
  // An index, not a pointer, because the list of devices may still grow and move. Devices must
  // keep their order afterwards, or blocks would point at the wrong one.
  b.device = index;
  config->blocks.push_back(b);
}

}  // namespace

const char* table_name(ModbusTable table) {
  for (const TableName& n : TABLES) {
    if (n.table == table) return n.name;
  }
  return "?";
}

// Gives 0 or -1. *out is cleared at the start and filled step by step, so after -1 it may hold
// part of a configuration and must not be used.
int read_modbus_config(const std::string& text, const std::string& source, ModbusConfig* out,
                       std::string* error) {
  *out = ModbusConfig{};
  // The names resolve as ctbuild placed them: the description must be one that ctbuild takes.
  AppDescription app;
  AppTables tables;
  if (read_app_description(text, source, &app, error) != 0) return -1;
  if (build_app_tables(app, &tables, error) != 0) return -1;
  toml::table root;
  if (!parse_toml(text, source, &root, error)) return -1;
  Reader r;
  r.source = source;
  r.error = error;
  if (const toml::node* node = root.get("modbus_bridge")) {
    const toml::table* t = node->as_table();
    // fail gives a bool, so the comma drops it and returns -1 as this function's result; the other
    // refusals here do the same.
    if (t == nullptr) return r.fail(line_of(*node), "modbus_bridge", "must be a table"), -1;
    if (!r.keys(*t, "modbus_bridge.", {"task_name", "node", "reply_mailbox"})) return -1;
    int64_t node_number = 0;
    if (!r.text(*t, "task_name", "modbus_bridge.", &out->task_name) ||
        !r.text(*t, "reply_mailbox", "modbus_bridge.", &out->reply_mailbox_name) ||
        !r.whole(*t, "node", "modbus_bridge.", 0, 255, &node_number)) {
      return -1;
    }
    if (out->task_name.size() > 31) {
      return r.fail(line_of(*t->get("task_name")), "modbus_bridge.task_name",
                    "longer than 31 characters"), -1;
    }
    out->node = static_cast<uint8_t>(node_number);
  }
  int reply_line = 1;
  // Without a reply mailbox of its own the bridge answers to the task's own_mailbox, and
  // reply_line follows the source so that an error points at the line that gave the name.
  if (out->reply_mailbox_name.empty()) {
    out->reply_mailbox_name = app.own_mailbox;
    reply_line = app.task_lines.of("own_mailbox");
  } else {
    reply_line = line_of(*root.get("modbus_bridge")->as_table()->get("reply_mailbox"));
  }
  if (out->reply_mailbox_name.empty()) {
    return r.fail(1, "modbus_bridge.reply_mailbox", "no [task] own_mailbox to answer to"), -1;
  }
  if (!r.mailbox(tables.tags, out->reply_mailbox_name, reply_line, "modbus_bridge.reply_mailbox",
                 &out->reply_mailbox)) {
    return -1;
  }
  const toml::node* list = root.get("modbus");
  if (list == nullptr) return r.fail(1, "modbus", "no [[modbus]] block described"), -1;
  const toml::array* blocks = list->as_array();
  // A single [modbus] table is refused here too. The check also guarantees that as_table() in the
  // loop below is never null.
  if (blocks == nullptr || !blocks->is_array_of_tables()) {
    return r.fail(line_of(*list), "modbus", "must be a list of tables ([[modbus]])"), -1;
  }
  // Stops at the first refused block, so its error is the one reported. Paths count from 0: the
  // first block's mailbox is "modbus[0].mailbox".
  for (std::size_t i = 0; i < blocks->size() && !r.failed; ++i) {
    block(r, *blocks->get(i)->as_table(), "modbus[" + std::to_string(i) + "].", tables.tags, out);
  }
  return r.failed ? -1 : 0;
}

int read_modbus_config_file(const std::string& path, ModbusConfig* out, std::string* error) {
  // Opened as binary so that the text reaches the parser byte for byte, without line-end
  // conversion.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return -1;
  }
  std::stringstream text;
  text << in.rdbuf();
  return read_modbus_config(text.str(), path, out, error);
}

}  // namespace sb::modbus
