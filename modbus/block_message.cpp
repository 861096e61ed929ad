/*
 * Builds the messages that describe a Modbus block and decodes the write requests aimed at one.
 * The builders share one layout: a header of four little-endian 16-bit words (flags, count, start,
 * descriptor), then a payload whose form depends on whether the table holds bits or registers. In
 * the other direction, plan_write checks a request against the block and turns it into a WritePlan
 * of bits, whole registers or a register mask. Nothing is kept between calls.
 */
#include "modbus/block_message.h"

#include <algorithm>

#include "platform/bytes/endian.h"

namespace sb::modbus {
namespace {

void put_header(unsigned char* p, uint16_t flags, uint16_t count, uint16_t start,
                uint16_t descriptor) {
  put_le16(p, flags);
  put_le16(p + 2, count);
  put_le16(p + 4, start);
  put_le16(p + 6, descriptor);
}

// The mask of bit n of a register (lsb_first), 0 for a bit number outside it.
uint16_t register_bit(unsigned n) { return n < 16 ? static_cast<uint16_t>(1u << n) : 0; }

}  // namespace

uint8_t block_size_class(ModbusTable table) { return table_is_bits(table) ? 0 : 2; }

// The size class sits in the top four bits: class 2 for registers adds 0x2000, class 0 for bit
// tables adds nothing.
uint16_t block_header_flags(ModbusTable table) {
  const uint16_t flags = 3 | FLAG_LSB_FIRST | (table_is_bits(table) ? 0 : FLAG_SWAP);
  return static_cast<uint16_t>(flags | (block_size_class(table) << 12));
}

// Ten registers take 20 bytes. For bits, a count of 7 gives 1 byte and a count of 8 gives 2.
std::size_t block_payload_bytes(const ModbusBlock& block) {
  return table_is_bits(block.table) ? block.count / 8u + 1u : 2u * block.count;
}

std::vector<unsigned char> query_reply_data(const ModbusBlock& block, const unsigned char* name,
                                            std::size_t name_bytes) {
  std::vector<unsigned char> data(HEADER_BYTES + name_bytes, 0);
  put_header(data.data(), block_header_flags(block.table), block.count, block.start,
             NO_DESCRIPTOR);
  std::copy(name, name + name_bytes, data.begin() + HEADER_BYTES);
  return data;
}

std::vector<unsigned char> block_data(const ModbusBlock& block,
                                      const std::vector<unsigned char>& payload) {
  std::vector<unsigned char> data(HEADER_BYTES + block_payload_bytes(block), 0);
  put_header(data.data(), block_header_flags(block.table), block.count, block.start,
             NO_DESCRIPTOR);
  // A short payload leaves zeros at the end and a long one is cut, so the size always agrees with
  // the count in the header.
  std::copy_n(payload.begin(), std::min(payload.size(), data.size() - HEADER_BYTES),
              data.begin() + HEADER_BYTES);
  return data;
}

std::vector<unsigned char> write_reply_data(const ModbusBlock& block, uint16_t start,
                                            uint16_t count) {
  std::vector<unsigned char> data(HEADER_BYTES, 0);
  put_header(data.data(), block_header_flags(block.table), count, start, NO_DESCRIPTOR);
  return data;
}

std::vector<unsigned char> error_data(const ModbusBlock& block, uint16_t start, uint16_t error) {
  std::vector<unsigned char> data(HEADER_BYTES + 4, 0);
  // The error code is a 16-bit word even when the table holds bits, so the block's own size class
  // is masked off and class 2 put in its place. The second of the two words stays zero.
  put_header(data.data(), static_cast<uint16_t>((block_header_flags(block.table) & 0x0FFF) | 0x2000),
             2, start, NO_DESCRIPTOR);
  put_le16(data.data() + HEADER_BYTES, error);
  return data;
}

// Registers go high byte first, unlike the header words: 0x1234 becomes 12 34. The caller provides
// 2 * n bytes.
void put_registers(const uint16_t* registers, std::size_t n, unsigned char* payload) {
  for (std::size_t i = 0; i < n; ++i) put_be16(payload + 2 * i, registers[i]);
}

// Bits past n in the last byte keep their value: n = 10 changes byte 0 and only the two low bits
// of byte 1.
void put_bits(const uint8_t* bits, std::size_t n, unsigned char* payload) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char mask = static_cast<unsigned char>(1u << (i % 8));
    if (bits[i] != 0) {
      payload[i / 8] = static_cast<unsigned char>(payload[i / 8] | mask);
    } else {
      payload[i / 8] = static_cast<unsigned char>(payload[i / 8] & ~mask);
    }
  }
}

// Returns 0 or an error code. After an error the plan may already hold the address, so use it only
// on 0.
int plan_write(const ModbusBlock& block, const unsigned char* data, std::size_t length,
               WritePlan* plan) {
  *plan = WritePlan{};
  if (!table_is_writable(block.table)) return ERROR_READ_ONLY;
  if (data == nullptr || length < HEADER_BYTES) return ERROR_MALFORMED;
  const uint16_t flags = get_le16(data);
  const uint16_t count = get_le16(data + 2);
  const uint16_t start = get_le16(data + 4);
  const uint16_t descriptor = get_le16(data + 6);
  const unsigned char* payload = data + HEADER_BYTES;
  const std::size_t room = length - HEADER_BYTES;
  const bool typed = (flags & FLAG_BLOCK_FORMAT) == 0 && descriptor != NO_DESCRIPTOR;
  // The end is exclusive and computed in 32 bits, because a 16-bit sum would wrap near the top of
  // the address range: 65530 + 10 must give 65540, not 4.
  const uint32_t first = block.start, end = uint32_t{block.start} + block.count;
  plan->address = start;
  if (typed) {
    // One value for the element at start, whatever count says.
    if (start < first || start >= end) return ERROR_OUTSIDE;
    if (room < 2) return ERROR_MALFORMED;
    const uint16_t value = get_le16(payload);
    if (table_is_bits(block.table)) {
      plan->kind = WritePlan::BITS;
      plan->bits.push_back(value != 0 ? 1 : 0);
      return 0;
    }
    // The low byte is the bit number. Descriptor 0x0103 gives mask 0x0008 and and_mask 0xFFF7;
    // 0x0110 names bit 16 and is refused.
    if ((descriptor & 0xFF00) == 0x0100) {
      const uint16_t mask = register_bit(descriptor & 0xFFu);
      if (mask == 0) return ERROR_MALFORMED;
      plan->kind = WritePlan::REGISTER_MASK;
      plan->and_mask = static_cast<uint16_t>(~mask);
      plan->or_mask = value != 0 ? mask : 0;
    } else if (descriptor == 0x0400 || descriptor == 0x0408) {
      // Descriptor 0x0408 with value 0x0041 gives and_mask 0x00FF and or_mask 0x4100, leaving the
      // low byte alone.
      const unsigned shift = descriptor == 0x0408 ? 8 : 0;
      plan->kind = WritePlan::REGISTER_MASK;
      plan->and_mask = static_cast<uint16_t>(~(0xFFu << shift));
      plan->or_mask = static_cast<uint16_t>((value & 0xFFu) << shift);
    } else {
      plan->registers.push_back(value);
    }
    return 0;
  }
  // Must come before the bit path, where count - 1u would wrap for zero.
  if (count == 0) return ERROR_MALFORMED;
  if (start < first || uint32_t{start} + count > end) return ERROR_OUTSIDE;
  if (table_is_bits(block.table)) {
    // The task packs bit x at byte (x - start) / 8 of the request, at the position the block's
    // own bit of x has: (x - block start) mod 8, as in a read reply.
    if (room < (count - 1u) / 8u + 1u) return ERROR_MALFORMED;
    plan->kind = WritePlan::BITS;
    for (uint32_t x = start; x < uint32_t{start} + count; ++x) {
      // With the block at 100, a write of 6 bits from 103 reads bits 3 to 7 and then bit 0, all of
      // byte 0.
      const unsigned char byte = payload[(x - start) / 8];
      plan->bits.push_back((byte >> ((x - first) % 8)) & 1u);
    }
    return 0;
  }
  if (room < 2u * count) return ERROR_MALFORMED;
  if (count == 1 && (descriptor & 0xFF00) == 0x0100) {
    // A single bit item in element format: the rest of its register is not the item's.
    const uint16_t mask = register_bit(descriptor & 0xFFu);
    if (mask == 0) return ERROR_MALFORMED;
    plan->kind = WritePlan::REGISTER_MASK;
    plan->and_mask = static_cast<uint16_t>(~mask);
    // Here the bit is taken from its own place in the big-endian word, whereas the typed form sets
    // it for any nonzero value.
    plan->or_mask = static_cast<uint16_t>(get_be16(payload) & mask);
    return 0;
  }
  for (uint16_t i = 0; i < count; ++i) plan->registers.push_back(get_be16(payload + 2 * i));
  return 0;
}

}  // namespace sb::modbus
