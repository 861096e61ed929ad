// One Modbus device as the bridge reaches it: a libmodbus context (TCP or RTU), its connection
// state with a back-off between failed attempts, and the reads and writes of whole blocks, cut
// into as many Modbus requests as the protocol's limits need. Only one thread (the device's
// worker) uses a DeviceLink.
//
// Results are 0 or an error number of block_message.h: a device exception e gives 100 + e, a
// timeout ERROR_TIMEOUT, no connection or a lost one ERROR_NO_CONNECTION, an answer that does
// not fit ERROR_BAD_RESPONSE. Nothing partial is ever handed on: a block read gives its payload
// only when every request of it came back whole.
//
// Connection: made at the first request; after a failure other than an exception the
// connection is closed (a late answer must never pass for the next request's), and the next
// request connects again at once. A failed connection attempt doubles the wait before the next
// one (BACKOFF_FIRST_MS up to BACKOFF_MAX_MS), and so does a connection lost before it answered
// anything (a device that takes connections and drops them). Meanwhile the device is not
// asked: the bridge answers the requests that come with the failure that began the wait
// (device_waiting), so a device that is away is never asked in a tight loop and no station
// waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "modbus/block_message.h"
#include "modbus/modbus_config.h"

typedef struct _modbus modbus_t;

namespace sb::modbus {

inline constexpr int BACKOFF_FIRST_MS = 100;
inline constexpr int BACKOFF_MAX_MS = 5000;
inline constexpr int CONNECT_TIMEOUT_MS = 1000;

struct DeviceStats {
  uint64_t requests = 0;     // Modbus requests sent
  uint64_t exceptions = 0;   // answered with an exception
  uint64_t timeouts = 0;
  uint64_t lost = 0;         // connection failures and losses
  uint64_t bad_responses = 0;
  uint64_t reconnects = 0;   // connections made after the first
  uint64_t connects = 0;
  double last_round_trip_ms = 0;
  bool connected = false;
  uint16_t last_error = 0;   // of the last failed request (0: none yet)
  std::string last_error_text;
};

struct DeviceLink {
  ModbusDevice config;
  modbus_t* context = nullptr;
  bool connected = false;
  bool answered = false;  // a request was answered since the connection was made
  int backoff_ms = 0;  // 0: the next attempt may be made at once
  std::chrono::steady_clock::time_point next_attempt{};
  DeviceStats stats;
};

void device_init(DeviceLink* link, const ModbusDevice& config);
// True while a failed connection's back-off lasts at `now`.
bool device_waiting(const DeviceLink& link, std::chrono::steady_clock::time_point now);
void device_close(DeviceLink* link);

// Reads the whole block into *payload (block_payload_bytes bytes). 0 or an error number.
int device_read(DeviceLink* link, const ModbusBlock& block, std::vector<unsigned char>* payload);
// Carries out a write plan. 0 or an error number.
int device_write(DeviceLink* link, const ModbusBlock& block, const WritePlan& plan);

// The error number for a libmodbus failure (its errno).
uint16_t error_for_errno(int error);

}  // namespace sb::modbus
