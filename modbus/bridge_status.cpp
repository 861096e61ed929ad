/*
 * Turns the bridge's configuration and counters into text, once as aligned console lines and once
 * as indented JSON. Both functions only read their arguments and walk the same two pairs of lists:
 * entry i of the status belongs to entry i of the configuration, which supplies names and
 * addresses while the status supplies the figures. Whoever fills the status must therefore keep
 * the configuration's order. The JSON carries some figures that the console leaves out, such as
 * the seconds and each block's queries.
 */
#include "modbus/bridge_status.h"

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sb::modbus {

std::string status_lines(const ModbusConfig& config, const BridgeStatus& status) {
  std::ostringstream out;
  char line[512];
  // Stops at the shorter list, so a status that is not filled yet gives no lines instead of a read
  // past its end.
  for (std::size_t i = 0; i < config.devices.size() && i < status.devices.size(); ++i) {
    const DeviceStats& d = status.devices[i];
    // A later success does not clear last_error, so a connected device can still show one.
    // snprintf cuts the text at 511 characters, which keeps a long key or error text inside the
    // buffer.
    std::snprintf(line, sizeof line,
                  "%-28s %-9s requests %llu  exceptions %llu  timeouts %llu  lost %llu  bad %llu"
                  "  reconnects %llu  last %.1f ms%s%s\n",
                  config.devices[i].key.c_str(), d.connected ? "connected" : "away",
                  static_cast<unsigned long long>(d.requests),
                  static_cast<unsigned long long>(d.exceptions),
                  static_cast<unsigned long long>(d.timeouts),
                  static_cast<unsigned long long>(d.lost),
                  static_cast<unsigned long long>(d.bad_responses),
                  static_cast<unsigned long long>(d.reconnects), d.last_round_trip_ms,
                  d.last_error != 0 ? "  last error " : "",
                  d.last_error != 0
                      ? (std::to_string(d.last_error) + " (" + d.last_error_text + ")").c_str()
                      : "");
    out << line;
  }
  for (std::size_t i = 0; i < config.blocks.size() && i < status.blocks.size(); ++i) {
    const ModbusBlock& b = config.blocks[i];
    const BlockStats& s = status.blocks[i];
    // The range ends with the last address, not the count: start 100 and count 10 print as
    // 100..109. The temporary error string lives until this call ends, so its c_str() stays valid
    // for the %s.
    std::snprintf(line, sizeof line,
                  "  %-20s %s %u..%u unit %d: stations %u  reads %llu  writes %llu  receives %llu"
                  "  errors %llu%s\n",
                  b.mailbox_name.c_str(), table_name(b.table), b.start,
                  static_cast<unsigned>(b.start + b.count - 1), b.unit, s.stations,
                  static_cast<unsigned long long>(s.reads),
                  static_cast<unsigned long long>(s.writes),
                  static_cast<unsigned long long>(s.receives),
                  static_cast<unsigned long long>(s.errors),
                  s.last_error != 0 ? ("  last error " + std::to_string(s.last_error)).c_str()
                                    : "");
    out << line;
  }
  // The sum only tells whether one of the four counters is above zero; without such trouble no
  // line is printed.
  if (status.dropped + status.reply_retries + status.send_failures + status.kernel_failures > 0) {
    out << "  messages dropped " << status.dropped << ", replies held by a full mailbox "
        << status.reply_retries << ", replies lost " << status.send_failures
        << ", kernel calls failed " << status.kernel_failures << "\n";
  }
  return out.str();
}

std::string status_json(const ModbusConfig& config, const BridgeStatus& status) {
  using Json = nlohmann::json;
  // Made an array from the start because an untouched Json is null: with no devices a script still
  // gets [].
  Json devices = Json::array();
  for (std::size_t i = 0; i < config.devices.size() && i < status.devices.size(); ++i) {
    const DeviceStats& d = status.devices[i];
    devices.push_back(Json{{"device", config.devices[i].key},
                           {"connected", d.connected},
                           {"requests", d.requests},
                           {"exceptions", d.exceptions},
                           {"timeouts", d.timeouts},
                           {"lost", d.lost},
                           {"bad_responses", d.bad_responses},
                           {"reconnects", d.reconnects},
                           {"last_round_trip_ms", d.last_round_trip_ms},
                           {"last_error", d.last_error},
                           {"last_error_text", d.last_error_text}});
  }
  Json blocks = Json::array();
  for (std::size_t i = 0; i < config.blocks.size() && i < status.blocks.size(); ++i) {
    const ModbusBlock& b = config.blocks[i];
    const BlockStats& s = status.blocks[i];
    // b.device must be a valid index into config.devices; read_modbus_config stores it so.
    blocks.push_back(Json{{"mailbox", b.mailbox_name},
                          {"device", config.devices[b.device].key},
                          {"table", table_name(b.table)},
                          {"start", b.start},
                          {"count", b.count},
                          {"unit", b.unit},
                          {"stations", s.stations},
                          {"queries", s.queries},
                          {"reads", s.reads},
                          {"writes", s.writes},
                          {"receives", s.receives},
                          {"errors", s.errors},
                          {"last_error", s.last_error}});
  }
  // nlohmann's default object sorts its keys, so "blocks" is printed before "devices" whatever the
  // order here.
  const Json root{{"seconds", status.seconds},
                  {"devices", std::move(devices)},
                  {"blocks", std::move(blocks)},
                  {"dropped", status.dropped},
                  {"reply_retries", status.reply_retries},
                  {"send_failures", status.send_failures},
                  {"kernel_failures", status.kernel_failures}};
  // An infinity or NaN is written as null and bytes that are not UTF-8 are replaced, so that
  // the text is always JSON.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace sb::modbus
