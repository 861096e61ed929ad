// The Modbus I/O server: a peer task of the exchange that serves one mailbox per [[modbus]]
// block, answering from the devices through libmodbus.
//
// Threads: the calling thread is the kernel task. It registers under the description's task
// name, takes the messages of each block's mailbox, answers queries at once from the block's
// geometry, hands reads and writes to the block's device worker and sends what the workers
// finish into the reply mailbox. Each device (a connection) has a worker thread of its own, so
// that a device that is slow, silent or away holds up only its own blocks. Only the kernel task's
// thread calls the kernel.
//
//   QUERY          QUERY_REPLY with the block's geometry; the station (the envelope's mailbox)
//                  is remembered: it receives the block's RECEIVE data, and a forced write of
//                  its mailbox tag (a read on the bridge's own node) reads its block
//   READ_REQUEST   READ_REPLY with the whole block, or READ_ERROR with the error number
//   WRITE_REQUEST  the write (plan_write) and WRITE_REPLY, or WRITE_ERROR with the number
//   anything else  taken out and dropped (counted)
// A block with scan_ms reads its device so often and sends RECEIVE to its stations when the
// data changed (and once to a station that queried anew); a failed scan sends RECEIVE_ERROR
// once per new error number, not on every scan.
//
// Flow: a block's mailbox is taken from only while its device has fewer than JOB_QUEUE_MAX
// requests waiting, so a slow device leaves requests in its mailbox, where the task's own limit
// of waiting messages sees them. A reply that meets a full reply mailbox waits and is sent again
// on the next pass (counted), never dropped while the kernel can still take it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modbus/device_link.h"
#include "modbus/modbus_config.h"

namespace sb::modbus {

inline constexpr std::size_t JOB_QUEUE_MAX = 4;
inline constexpr std::size_t OUTGOING_MAX = 256;
inline constexpr std::size_t STATIONS_PER_BLOCK_MAX = 64;

struct BlockStats {
  uint64_t queries = 0, reads = 0, writes = 0, receives = 0, errors = 0;
  uint16_t last_error = 0;
  uint32_t stations = 0;
};

struct BridgeStatus {
  double seconds = 0;  // since the start
  std::vector<DeviceStats> devices;  // by ModbusConfig::devices
  std::vector<BlockStats> blocks;    // by ModbusConfig::blocks
  uint64_t dropped = 0;        // messages taken and not answered (unknown type, too short)
  uint64_t reply_retries = 0;  // replies held back by a full reply mailbox
  uint64_t send_failures = 0;  // replies the kernel refused otherwise (lost)
  uint64_t kernel_failures = 0;
};

struct BridgeOptions {
  double seconds = 0;  // run time; 0: until stopped
  int poll_ms = 2;     // between two looks at the mailboxes
  int status_ms = 0;   // on_status so often (0: only at the end)
  std::function<void(const BridgeStatus&)> on_status;
};

// Runs the bridge on the calling thread until *stop becomes true, the kernel asks the task to
// stop (MV_TEST_TERM), or options.seconds have passed. 0 after such a stop; 1 when the kernel
// refused the registration (*error says why). *status gets the final status.
int bridge_run(const ModbusConfig& config, const BridgeOptions& options,
               const std::atomic<bool>* stop, BridgeStatus* status, std::string* error);

}  // namespace sb::modbus
