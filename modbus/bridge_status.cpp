#include "modbus/bridge_status.h"

#include <cstdio>
#include <sstream>

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace sb::modbus {
namespace {

// JSON numbers: toml++ holds integers as int64.
int64_t n(uint64_t v) { return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v); }

}  // namespace

std::string status_lines(const ModbusConfig& config, const BridgeStatus& status) {
  std::ostringstream out;
  char line[512];
  for (std::size_t i = 0; i < config.devices.size() && i < status.devices.size(); ++i) {
    const DeviceStats& d = status.devices[i];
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
  if (status.dropped + status.reply_retries + status.send_failures + status.kernel_failures > 0) {
    out << "  messages dropped " << status.dropped << ", replies held by a full mailbox "
        << status.reply_retries << ", replies lost " << status.send_failures
        << ", kernel calls failed " << status.kernel_failures << "\n";
  }
  return out.str();
}

std::string status_json(const ModbusConfig& config, const BridgeStatus& status) {
  toml::table root;
  root.insert("seconds", status.seconds);
  toml::array devices;
  for (std::size_t i = 0; i < config.devices.size() && i < status.devices.size(); ++i) {
    const DeviceStats& d = status.devices[i];
    toml::table t;
    t.insert("device", config.devices[i].key);
    t.insert("connected", d.connected);
    t.insert("requests", n(d.requests));
    t.insert("exceptions", n(d.exceptions));
    t.insert("timeouts", n(d.timeouts));
    t.insert("lost", n(d.lost));
    t.insert("bad_responses", n(d.bad_responses));
    t.insert("reconnects", n(d.reconnects));
    t.insert("last_round_trip_ms", d.last_round_trip_ms);
    t.insert("last_error", static_cast<int64_t>(d.last_error));
    t.insert("last_error_text", d.last_error_text);
    devices.push_back(std::move(t));
  }
  root.insert("devices", std::move(devices));
  toml::array blocks;
  for (std::size_t i = 0; i < config.blocks.size() && i < status.blocks.size(); ++i) {
    const ModbusBlock& b = config.blocks[i];
    const BlockStats& s = status.blocks[i];
    toml::table t;
    t.insert("mailbox", b.mailbox_name);
    t.insert("device", config.devices[b.device].key);
    t.insert("table", table_name(b.table));
    t.insert("start", static_cast<int64_t>(b.start));
    t.insert("count", static_cast<int64_t>(b.count));
    t.insert("unit", static_cast<int64_t>(b.unit));
    t.insert("stations", static_cast<int64_t>(s.stations));
    t.insert("queries", n(s.queries));
    t.insert("reads", n(s.reads));
    t.insert("writes", n(s.writes));
    t.insert("receives", n(s.receives));
    t.insert("errors", n(s.errors));
    t.insert("last_error", static_cast<int64_t>(s.last_error));
    blocks.push_back(std::move(t));
  }
  root.insert("blocks", std::move(blocks));
  root.insert("dropped", n(status.dropped));
  root.insert("reply_retries", n(status.reply_retries));
  root.insert("send_failures", n(status.send_failures));
  root.insert("kernel_failures", n(status.kernel_failures));
  std::ostringstream out;
  out << toml::json_formatter{root} << "\n";
  return out.str();
}

}  // namespace sb::modbus
