/*
 * Carries out block reads and writes on one device through libmodbus and keeps its connection
 * state and failure counts. device_read and device_write cut the work into pieces; for each piece
 * begin connects if need be and sets unit and timeout, then request makes one library call and
 * checks the count it returns. A failure goes through count_failure, which closes the connection
 * unless the device answered with an exception, and ends the whole operation. The next operation's
 * begin then connects anew, after the wait that back_off may have set. All this state lives in
 * DeviceLink, which device_init must prepare first.
 */
#include "modbus/device_link.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sb::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// Repeated failures wait 100, 200, 400, 800, 1600 and 3200 ms, then 5000 because 6400 is capped.
// Connecting alone does not reset backoff_ms; a successful request does, so a device that accepts
// connections but never answers keeps doubling its wait.
void back_off(DeviceLink* link) {
  link->backoff_ms = link->backoff_ms == 0 ? BACKOFF_FIRST_MS
                                           : std::min(link->backoff_ms * 2, BACKOFF_MAX_MS);
  link->next_attempt = Clock::now() + std::chrono::milliseconds(link->backoff_ms);
}

// Books a failed request under one counter and decides what becomes of the connection. A timeout
// on a connection that has answered before closes it without a new wait; the same timeout as the
// first event on a new connection also starts or doubles the back-off.
void count_failure(DeviceLink* link, int error) {
  const uint16_t number = error_for_errno(error);
  DeviceStats& s = link->stats;
  s.last_error = number;
  s.last_error_text = modbus_strerror(error);
  if (number >= ERROR_EXCEPTION_BASE && number <= ERROR_EXCEPTION_OTHER) {
    ++s.exceptions;
    link->answered = true;
    return;  // the device answered: the connection is sound
  }
  if (!link->answered) back_off(link);
  if (number == ERROR_TIMEOUT) {
    ++s.timeouts;
  } else if (number == ERROR_BAD_RESPONSE) {
    ++s.bad_responses;
  } else {
    ++s.lost;
  }
  device_close(link);
}

// Makes sure a connection is there, waiting for the back-off first. 0 or ERROR_NO_CONNECTION.
int ensure_connected(DeviceLink* link) {
  if (link->connected) return 0;
  // The worker waits out the back-off before it asks (device_waiting); this is for any other
  // caller.
  if (Clock::now() < link->next_attempt) std::this_thread::sleep_until(link->next_attempt);
  // device_close and a failed attempt both leave the context null, so each new connection is built
  // afresh from config.
  if (link->context == nullptr) {
    const ModbusDevice& d = link->config;
    link->context = d.rtu ? modbus_new_rtu(d.device.c_str(), d.baud, d.parity, d.data_bits,
                                           d.stop_bits)
                          : modbus_new_tcp(d.host.c_str(), d.port);
    if (link->context == nullptr) {
      link->stats.last_error = ERROR_NO_CONNECTION;
      link->stats.last_error_text = modbus_strerror(errno);
      ++link->stats.lost;
      return ERROR_NO_CONNECTION;
    }
    // Connecting over TCP uses the response timeout too: one bound for both.
    modbus_set_response_timeout(link->context, CONNECT_TIMEOUT_MS / 1000,
                                (CONNECT_TIMEOUT_MS % 1000) * 1000);
  }
  if (modbus_connect(link->context) != 0) {
    // Saved at once, because modbus_free may change errno before the error text is fetched.
    const int error = errno;
    modbus_free(link->context);
    link->context = nullptr;
    back_off(link);
    link->stats.last_error = ERROR_NO_CONNECTION;
    link->stats.last_error_text = modbus_strerror(error);
    ++link->stats.lost;
    return ERROR_NO_CONNECTION;
  }
  link->connected = true;
  // A new connection has yet to prove itself: until a request on it is answered, losing it brings
  // on the back-off.
  link->answered = false;
  // The old value is tested, so the first connection is no reconnect: after three connections
  // connects is 3 and reconnects 2.
  if (link->stats.connects++ > 0) ++link->stats.reconnects;
  link->stats.connected = true;
  return 0;
}

// Prepares the context for one request of the block.
int begin(DeviceLink* link, const ModbusBlock& block) {
  if (const int r = ensure_connected(link); r != 0) return r;
  // The unit is checked by the description's reader; a refusal here must not send the request
  // to the unit of the block before.
  if (modbus_set_slave(link->context, block.unit) != 0) {
    link->stats.last_error = ERROR_NO_CONNECTION;
    link->stats.last_error_text = modbus_strerror(errno);
    return ERROR_NO_CONNECTION;
  }
  // Set before each request because blocks with different timeouts share the context, and
  // connecting leaves CONNECT_TIMEOUT_MS in it. A timeout of 1500 ms becomes 1 second and 500000
  // microseconds.
  modbus_set_response_timeout(link->context, static_cast<uint32_t>(block.timeout_ms / 1000),
                              static_cast<uint32_t>((block.timeout_ms % 1000) * 1000));
  return 0;
}

// Runs one libmodbus call that should give `expected`; 0 or the error number.
template <typename Call>
int request(DeviceLink* link, int expected, Call call) {
  ++link->stats.requests;
  const auto sent = Clock::now();
  // Keeps an errno left by an earlier call from being taken as this call's reason; a failure that
  // leaves it 0 is treated as bad data.
  errno = 0;
  const int got = call(link->context);
  link->stats.last_round_trip_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  if (got == expected) {
    link->answered = true;
    link->backoff_ms = 0;
    return 0;
  }
  // A count other than the one asked for is an answer that does not fit; never pass it on.
  const int error = got < 0 ? (errno != 0 ? errno : EMBBADDATA) : EMBBADDATA;
  // This may free the context, so nothing may use link->context afterwards until begin has
  // connected again.
  count_failure(link, error);
  return error_for_errno(error);
}

}  // namespace

uint16_t error_for_errno(int error) {
  // libmodbus reports exception code e as MODBUS_ENOBASE + e, so code 2 becomes
  // ERROR_EXCEPTION_BASE + 2. Its own errors, such as EMBBADCRC, start just above the gateway
  // code, hence the upper bound.
  if (error > MODBUS_ENOBASE && error <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET) {
    return static_cast<uint16_t>(ERROR_EXCEPTION_BASE + (error - MODBUS_ENOBASE));
  }
  switch (error) {
    case ETIMEDOUT:
    case EAGAIN:
      return ERROR_TIMEOUT;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBMDATA:
    case EMBBADSLAVE:
      return ERROR_BAD_RESPONSE;
    // Still a reply from the device: count_failure books it as an exception and keeps the
    // connection.
    case EMBBADEXC:
    case EMBUNKEXC:
      return ERROR_EXCEPTION_OTHER;
    default:
      return ERROR_NO_CONNECTION;
  }
}

bool device_waiting(const DeviceLink& link, std::chrono::steady_clock::time_point now) {
  return !link.connected && now < link.next_attempt;
}

// Overwrites the whole link, context pointer included, so a link that is in use must go through
// device_close first.
void device_init(DeviceLink* link, const ModbusDevice& config) {
  *link = DeviceLink{};
  link->config = config;
}

// May be called on a closed link. The counters, backoff_ms and next_attempt stay, so closing never
// shortens a wait.
void device_close(DeviceLink* link) {
  if (link->context != nullptr) {
    modbus_close(link->context);
    modbus_free(link->context);
    link->context = nullptr;
  }
  link->connected = false;
  link->stats.connected = false;
}

// With libmodbus's limit of 125 registers, 300 registers from address 1000 are read as 125 at
// 1000, 125 at 1125 and 50 at 1250. These are separate requests, so the device can change values
// between them.
int device_read(DeviceLink* link, const ModbusBlock& block, std::vector<unsigned char>* payload) {
  std::vector<unsigned char> out(block_payload_bytes(block), 0);
  const bool bits = table_is_bits(block.table);
  const int limit = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
  std::vector<uint16_t> registers(bits ? 0 : block.count);
  std::vector<uint8_t> states(bits ? block.count : 0);
  for (int done = 0; done < block.count;) {
    const int n = std::min(limit, block.count - done);
    const int address = block.start + done;
    if (const int r = begin(link, block); r != 0) return r;
    int r = 0;
    switch (block.table) {
      case ModbusTable::HOLDING_REGISTERS:
        r = request(link, n, [&](modbus_t* c) {
          return modbus_read_registers(c, address, n, registers.data() + done);
        });
        break;
      case ModbusTable::INPUT_REGISTERS:
        r = request(link, n, [&](modbus_t* c) {
          return modbus_read_input_registers(c, address, n, registers.data() + done);
        });
        break;
      case ModbusTable::COILS:
        r = request(link, n,
                    [&](modbus_t* c) { return modbus_read_bits(c, address, n, states.data() + done); });
        break;
      case ModbusTable::DISCRETE_INPUTS:
        r = request(link, n, [&](modbus_t* c) {
          return modbus_read_input_bits(c, address, n, states.data() + done);
        });
        break;
    }
    // *payload is assigned only after the loop, so a failure here leaves the caller's vector as it
    // was.
    if (r != 0) return r;
    done += n;
  }
  if (bits) {
    put_bits(states.data(), states.size(), out.data());
  } else {
    put_registers(registers.data(), registers.size(), out.data());
  }
  *payload = std::move(out);
  return 0;
}

int device_write(DeviceLink* link, const ModbusBlock& block, const WritePlan& plan) {
  switch (plan.kind) {
    case WritePlan::REGISTER_MASK: {
      if (const int r = begin(link, block); r != 0) return r;
      if (block.mask_write) {
        return request(link, 1, [&](modbus_t* c) {
          return modbus_mask_write_register(c, plan.address, plan.and_mask, plan.or_mask);
        });
      }
      // Read, change, write: another master's write between the two is lost (mask_write avoids
      // that where the device has function 22).
      uint16_t current = 0;
      if (const int r = request(link, 1, [&](modbus_t* c) {
            return modbus_read_registers(c, plan.address, 1, &current);
          });
          r != 0) {
        return r;
      }
      const uint16_t value = apply_mask(current, plan.and_mask, plan.or_mask);
      if (const int r = begin(link, block); r != 0) return r;
      return request(link, 1,
                     [&](modbus_t* c) { return modbus_write_register(c, plan.address, value); });
    }
    // At most 123 registers go into one request: 200 from address 50 are sent as 123 at 50 and 77
    // at 173. If the second piece fails, the first stays written although an error is returned. An
    // empty plan sends nothing and gives 0.
    case WritePlan::REGISTERS: {
      const int total = static_cast<int>(plan.registers.size());
      for (int done = 0; done < total;) {
        const int n = std::min(MODBUS_MAX_WRITE_REGISTERS, total - done);
        const int address = plan.address + done;
        if (const int r = begin(link, block); r != 0) return r;
        // total is tested too because the last piece of a longer plan can also be one register: of
        // 124, the second piece has n == 1, but registers[0] would be the first value, not the
        // last.
        const int r = n == 1 && total == 1
                          ? request(link, 1,
                                    [&](modbus_t* c) {
                                      return modbus_write_register(c, address, plan.registers[0]);
                                    })
                          : request(link, n, [&](modbus_t* c) {
                              return modbus_write_registers(c, address, n,
                                                            plan.registers.data() + done);
                            });
        if (r != 0) return r;
        done += n;
      }
      return 0;
    }
    // Works like the registers above with a limit of 1968 bits: 2000 bits are sent as 1968 and 32.
    case WritePlan::BITS: {
      const int total = static_cast<int>(plan.bits.size());
      for (int done = 0; done < total;) {
        const int n = std::min(MODBUS_MAX_WRITE_BITS, total - done);
        const int address = plan.address + done;
        if (const int r = begin(link, block); r != 0) return r;
        const int r = n == 1 && total == 1
                          ? request(link, 1,
                                    [&](modbus_t* c) {
                                      return modbus_write_bit(c, address, plan.bits[0]);
                                    })
                          : request(link, n, [&](modbus_t* c) {
                              return modbus_write_bits(c, address, n, plan.bits.data() + done);
                            });
        if (r != 0) return r;
        done += n;
      }
      return 0;
    }
  }
  // Reached only with a kind outside the enumeration; no request has been sent.
  return ERROR_MALFORMED;
}

}  // namespace sb::modbus
