// The peer side of the exchange's message layout, for a block of Modbus data. Written from the
// layout alone: it shares no code with exchange/ or convert/ (nor sim/peer/).
//
// A data block is an 8-byte header of four little-endian words (flags, count, start,
// descriptor) and the payload. The bridge's blocks:
//   registers (holding, input): element size 2, `swap` set (a register's bytes as Modbus sends
//     them, most significant first), `lsb_first` set (bit n of a register weighs 2^n);
//     register a at payload offset 2 × (a - start).
//   bits (coils, discrete inputs): element size 0, bit-addressed, `lsb_first` set: bit a at
//     payload byte (a - start) / 8, bit (a - start) mod 8, as Modbus packs them; count / 8 + 1
//     payload bytes (the length rule's size). A block write from the task names its own first
//     address as `start`: bit a at its byte (a - start) / 8, at the position the block's bit a
//     has, (a - block start) mod 8.
// Replies: QUERY_REPLY carries the geometry and the name the query carried (within the bytes
// that came); READ_REPLY and RECEIVE the whole block; WRITE_REPLY the header only; the error
// reply of a request's kind (type + 9) count 2, element size 2, the number and a zero word.
//
// A WRITE_REQUEST becomes a WritePlan before any Modbus traffic, checked against the block and
// against the bytes that came (plan_write); nothing is read past the received length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modbus/modbus_config.h"

namespace sb::modbus {

// Message types (bits 0-3 of the envelope's type word).
inline constexpr uint16_t MSG_QUERY = 0, MSG_QUERY_REPLY = 1, MSG_READ_REQUEST = 2,
                          MSG_READ_REPLY = 3, MSG_WRITE_REQUEST = 4, MSG_WRITE_REPLY = 5,
                          MSG_RECEIVE = 7, MSG_QUERY_ERROR = 9, MSG_READ_ERROR = 11,
                          MSG_WRITE_ERROR = 13, MSG_RECEIVE_ERROR = 15;
inline constexpr uint16_t NO_DESCRIPTOR = 0x0C00;
inline constexpr uint16_t FLAG_BLOCK_FORMAT = 0x0010;
inline constexpr uint16_t FLAG_SWAP = 0x0100, FLAG_LSB_FIRST = 0x0200;
inline constexpr std::size_t HEADER_BYTES = 8;
inline constexpr std::size_t MESSAGE_MAX = 4120;  // header and the largest payload

// Error numbers sent in error replies (docs/modbus.md). A device exception e (1..255) is sent
// as 100 + e for the codes Modbus defines (1..11), else ERROR_EXCEPTION_OTHER.
inline constexpr uint16_t ERROR_EXCEPTION_BASE = 100;
inline constexpr uint16_t ERROR_EXCEPTION_OTHER = 119;
inline constexpr uint16_t ERROR_TIMEOUT = 120;        // no answer within the response timeout
inline constexpr uint16_t ERROR_NO_CONNECTION = 121;  // not connected, or the connection went
inline constexpr uint16_t ERROR_BAD_RESPONSE = 122;   // an answer that does not fit the request
inline constexpr uint16_t ERROR_OUTSIDE = 123;        // the request names addresses outside
inline constexpr uint16_t ERROR_READ_ONLY = 124;      // a write to input registers or inputs
inline constexpr uint16_t ERROR_MALFORMED = 125;      // fewer bytes than the request's count,
                                                      // or a descriptor the block cannot take

uint16_t block_header_flags(ModbusTable table);
uint8_t block_size_class(ModbusTable table);
// Payload bytes of a whole block: 2 × count for registers, count / 8 + 1 for bits.
std::size_t block_payload_bytes(const ModbusBlock& block);

// Data blocks of the replies (header and payload).
std::vector<unsigned char> query_reply_data(const ModbusBlock& block, const unsigned char* name,
                                            std::size_t name_bytes);
std::vector<unsigned char> block_data(const ModbusBlock& block,
                                      const std::vector<unsigned char>& payload);
std::vector<unsigned char> write_reply_data(const ModbusBlock& block, uint16_t start,
                                            uint16_t count);
std::vector<unsigned char> error_data(const ModbusBlock& block, uint16_t start, uint16_t error);

// Device values into the payload: registers most significant byte first; bits (one byte per
// bit, 0 or not, as libmodbus gives them) packed LSB first from bit 0.
void put_registers(const uint16_t* registers, std::size_t n, unsigned char* payload);
void put_bits(const uint8_t* bits, std::size_t n, unsigned char* payload);

// What one write request does to the device.
struct WritePlan {
  enum Kind { REGISTERS, REGISTER_MASK, BITS } kind = REGISTERS;
  uint16_t address = 0;
  std::vector<uint16_t> registers;  // REGISTERS
  std::vector<uint8_t> bits;        // BITS: one byte per bit, 0 or 1
  // REGISTER_MASK, as function 22 defines it: (current AND and_mask) OR (or_mask AND NOT
  // and_mask).
  uint16_t and_mask = 0xFFFF, or_mask = 0;
};

// Decodes a WRITE_REQUEST data block of `length` bytes for the block. 0 with the plan, or the
// error number to answer with (ERROR_READ_ONLY, ERROR_OUTSIDE, ERROR_MALFORMED).
//   block format (flag 0x10 set) or NO_DESCRIPTOR: `count` elements from `start` in element
//     format; one register with a bit descriptor 0x01nn changes only bit nn;
//   a typed value (otherwise): one value, a little-endian 16-bit integer, for the element at
//     `start`: 0x01nn sets (value not 0) or clears bit nn, 0x0400 replaces the low byte, 0x0408
//     the high byte, any other descriptor the whole register; on bits any non-zero value sets.
int plan_write(const ModbusBlock& block, const unsigned char* data, std::size_t length,
               WritePlan* plan);

// The current value of a register after a masked write (function 22's rule).
inline uint16_t apply_mask(uint16_t current, uint16_t and_mask, uint16_t or_mask) {
  return static_cast<uint16_t>((current & and_mask) | (or_mask & ~and_mask));
}

}  // namespace sb::modbus
