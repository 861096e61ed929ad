/*
 * Pins the wire layout and the write decoding byte by byte, with no device or kernel involved. Two
 * helpers build the input: one a block's geometry, the other a request's raw bytes. The first
 * tests look at what the bridge sends (flags, sizes, header words, packing); the later ones feed
 * requests to plan_write and compare the resulting plan, or the error number, with a table. The
 * last test works through the mask arithmetic that a REGISTER_MASK plan relies on.
 */
#include "modbus/block_message.h"

#include <gtest/gtest.h>

#include "platform/bytes/endian.h"

namespace sb::modbus {
namespace {

// Sets just the geometry that the layout functions are tested with; the remaining fields of
// ModbusBlock keep their defaults.
ModbusBlock block_of(ModbusTable table, uint16_t start, uint16_t count) {
  ModbusBlock b;
  b.table = table;
  b.start = start;
  b.count = count;
  return b;
}

// The count word is written as given and not derived from the payload, so a case can claim more
// elements than its bytes hold.
std::vector<unsigned char> request(uint16_t flags, uint16_t count, uint16_t start,
                                   uint16_t descriptor, std::vector<unsigned char> payload) {
  std::vector<unsigned char> data(HEADER_BYTES + payload.size());
  put_le16(data.data(), flags);
  put_le16(data.data() + 2, count);
  put_le16(data.data() + 4, start);
  put_le16(data.data() + 6, descriptor);
  for (std::size_t i = 0; i < payload.size(); ++i) data[HEADER_BYTES + i] = payload[i];
  return data;
}

// The 16 coils are the boundary case of the length rule: two bytes would hold them, but 16 / 8 + 1
// gives 3. Seven inputs give 0 + 1 = 1.
TEST(BlockMessage, GeometryOfEachTable) {
  struct Case {
    ModbusTable table;
    uint16_t count;
    uint16_t flags;
    std::size_t payload;
  } cases[] = {
      {ModbusTable::HOLDING_REGISTERS, 10, 0x2303, 20},  // size 2, swap, lsb_first, format 3
      {ModbusTable::INPUT_REGISTERS, 1, 0x2303, 2},
      {ModbusTable::COILS, 16, 0x0203, 3},  // bit-addressed: count / 8 + 1
      {ModbusTable::DISCRETE_INPUTS, 7, 0x0203, 1},
  };
  for (const Case& c : cases) {
    const ModbusBlock b = block_of(c.table, 100, c.count);
    EXPECT_EQ(block_header_flags(c.table), c.flags) << table_name(c.table);
    EXPECT_EQ(block_payload_bytes(b), c.payload) << table_name(c.table);
    // The 0xAB filler only gives the payload its length; the checks below look at the total size
    // and the header words.
    const std::vector<unsigned char> reply = block_data(b, std::vector<unsigned char>(c.payload, 0xAB));
    ASSERT_EQ(reply.size(), HEADER_BYTES + c.payload);
    EXPECT_EQ(get_le16(reply.data() + 2), c.count);
    EXPECT_EQ(get_le16(reply.data() + 4), 100);
    EXPECT_EQ(get_le16(reply.data() + 6), NO_DESCRIPTOR);
  }
}

// The count word stays the block's 40 although the name has 4 bytes, so the name's length follows
// from the message length alone: 12 - 8 = 4.
TEST(BlockMessage, QueryReplyKeepsTheNameAndTheBlocksCount) {
  const ModbusBlock b = block_of(ModbusTable::COILS, 5, 40);
  const unsigned char name[] = {'S', 'T', '_', 'C'};
  const std::vector<unsigned char> reply = query_reply_data(b, name, 4);
  ASSERT_EQ(reply.size(), 12u);  // length 8 + the name, without a terminating zero
  EXPECT_EQ(get_le16(reply.data() + 2), 40);
  EXPECT_EQ(get_le16(reply.data() + 4), 5);
  EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), "ST_C");
}

TEST(BlockMessage, ErrorReplyIsTwelveBytesWithTheNumber) {
  const std::vector<unsigned char> reply =
      error_data(block_of(ModbusTable::COILS, 0, 8), 3, ERROR_TIMEOUT);
  ASSERT_EQ(reply.size(), 12u);
  // The shift leaves the top four bits of the flags word, so the test fixes the size class and
  // leaves the other flags open.
  EXPECT_EQ(get_le16(reply.data()) >> 12, 2);  // size class 2
  EXPECT_EQ(get_le16(reply.data() + 2), 2);
  EXPECT_EQ(get_le16(reply.data() + 8), ERROR_TIMEOUT);
  EXPECT_EQ(get_le16(reply.data() + 10), 0);
}

TEST(BlockMessage, RegistersGoMostSignificantByteFirstAndBitsLsbFirst) {
  const uint16_t registers[] = {0x1234, 0xFFFE};
  unsigned char payload[4] = {};
  put_registers(registers, 2, payload);
  EXPECT_EQ(payload[0], 0x12);
  EXPECT_EQ(payload[1], 0x34);
  EXPECT_EQ(payload[2], 0xFF);
  EXPECT_EQ(payload[3], 0xFE);
  const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1};
  // Starting from all ones shows that put_bits clears the zero bits as well as setting the others.
  unsigned char packed[2] = {0xFF, 0xFF};
  put_bits(bits, 10, packed);
  EXPECT_EQ(packed[0], 0x8D);  // bits 0, 2, 3, 7
  // Ten bits reach two positions into the second byte: bit 8 is 0 and bit 9 is 1, hence 0x02. The
  // mask leaves the six unused positions unchecked.
  EXPECT_EQ(packed[1] & 0x03, 0x02);
}

// The same value travels in two byte orders: in block format 0x12 0x34 is register 0x1234, while a
// typed value is little-endian, so 0xFE 0xFF is 0xFFFE. The blocks end at register 29 and coil
// 119, which is why two registers from 29 are outside.
TEST(BlockMessage, WritePlans) {
  const ModbusBlock hr = block_of(ModbusTable::HOLDING_REGISTERS, 10, 20);
  const ModbusBlock co = block_of(ModbusTable::COILS, 100, 20);
  struct Case {
    const char* what;
    const ModbusBlock* block;
    std::vector<unsigned char> data;
    int result;
    WritePlan::Kind kind;
    uint16_t address;
    std::vector<uint16_t> registers;
    std::vector<uint8_t> bits;
    // A changed bit is 0 in and_mask and carries its new value in or_mask: setting bit 3 gives
    // 0xFFF7 and 0x0008, clearing bit 15 gives 0x7FFF and 0. Plans of the other kinds keep the
    // defaults 0xFFFF and 0.
    uint16_t and_mask, or_mask;
  } cases[] = {
      {"block of two registers", &hr, request(0x2313, 2, 12, NO_DESCRIPTOR, {0x12, 0x34, 0, 5}),
       0, WritePlan::REGISTERS, 12, {0x1234, 5}, {}, 0xFFFF, 0},
      {"typed whole register", &hr, request(0x2003, 1, 10, 0x0600, {0xFE, 0xFF}), 0,
       WritePlan::REGISTERS, 10, {0xFFFE}, {}, 0xFFFF, 0},
      {"typed bit 3 set", &hr, request(0x2003, 1, 11, 0x0103, {1, 0}), 0,
       WritePlan::REGISTER_MASK, 11, {}, {}, 0xFFF7, 0x0008},
      {"typed bit 15 cleared", &hr, request(0x2003, 1, 11, 0x010F, {0, 0}), 0,
       WritePlan::REGISTER_MASK, 11, {}, {}, 0x7FFF, 0},
      {"typed low byte", &hr, request(0x2003, 1, 11, 0x0400, {0x34, 0x12}), 0,
       WritePlan::REGISTER_MASK, 11, {}, {}, 0xFF00, 0x0034},
      {"typed high byte", &hr, request(0x2003, 1, 11, 0x0408, {0x34, 0x12}), 0,
       WritePlan::REGISTER_MASK, 11, {}, {}, 0x00FF, 0x3400},
      {"block-format bit keeps the register's other bits", &hr,
       request(0x2313, 1, 13, 0x0105, {0x00, 0x20}), 0, WritePlan::REGISTER_MASK, 13, {}, {},
       0xFFDF, 0x0020},
      // Bit a in the request's byte (a - 102) / 8 at its block position (a - 100) mod 8:
      // 102 and 104 at positions 2 and 4, 0x14.
      {"bits at their block positions", &co, request(0x0213, 4, 102, NO_DESCRIPTOR, {0x14}), 0,
       WritePlan::BITS, 102, {}, {1, 0, 1, 0}, 0xFFFF, 0},
      // 106..109 at positions 6, 7, 0, 1 of the request's first byte: 106 and 109, 0x42.
      {"bits that wrap their byte", &co, request(0x0213, 4, 106, NO_DESCRIPTOR, {0x42}), 0,
       WritePlan::BITS, 106, {}, {1, 0, 0, 1}, 0xFFFF, 0},
      {"one coil in block format", &co, request(0x0213, 1, 109, 0x0101, {0x02}), 0,
       WritePlan::BITS, 109, {}, {1}, 0xFFFF, 0},
      {"register outside the block", &hr, request(0x2313, 2, 29, NO_DESCRIPTOR, {0, 0, 0, 0}),
       ERROR_OUTSIDE, WritePlan::REGISTERS, 29, {}, {}, 0xFFFF, 0},
      {"below the block", &co, request(0x0213, 1, 99, NO_DESCRIPTOR, {0}), ERROR_OUTSIDE,
       WritePlan::BITS, 99, {}, {}, 0xFFFF, 0},
      {"payload shorter than the count", &hr, request(0x2313, 3, 10, NO_DESCRIPTOR, {0, 0, 0, 0}),
       ERROR_MALFORMED, WritePlan::REGISTERS, 10, {}, {}, 0xFFFF, 0},
      {"bit beyond the register", &hr, request(0x2003, 1, 10, 0x0110, {1, 0}), ERROR_MALFORMED,
       WritePlan::REGISTER_MASK, 10, {}, {}, 0xFFFF, 0},
      {"count 0", &hr, request(0x2313, 0, 10, NO_DESCRIPTOR, {}), ERROR_MALFORMED,
       WritePlan::REGISTERS, 10, {}, {}, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    // A fresh plan for each case, so that fields a case leaves alone are compared with their
    // defaults and not with the previous case's values.
    WritePlan plan;
    EXPECT_EQ(plan_write(*c.block, c.data.data(), c.data.size(), &plan), c.result) << c.what;
    // For a refused request only the error number counts; the plan columns of those rows are
    // fillers.
    if (c.result != 0) continue;
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.address, c.address) << c.what;
    EXPECT_EQ(plan.registers, c.registers) << c.what;
    EXPECT_EQ(plan.bits, c.bits) << c.what;
    EXPECT_EQ(plan.and_mask, c.and_mask) << c.what;
    EXPECT_EQ(plan.or_mask, c.or_mask) << c.what;
  }
}

// The full request is 8 + 4 × 2 = 16 bytes, and each length from 0 to 15 must be refused. A cut at
// 14 still holds three whole registers, yet no shortened write may come of it.
TEST(BlockMessage, NoWriteReadsPastTheBytesThatCame) {
  const ModbusBlock hr = block_of(ModbusTable::HOLDING_REGISTERS, 0, 100);
  const std::vector<unsigned char> full = request(0x2313, 4, 0, NO_DESCRIPTOR, {1, 2, 3, 4, 5, 6, 7, 8});
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    // Copying the part into a vector of exactly that size puts a read past the end outside the
    // vector's elements, where a memory checker can notice it.
    std::vector<unsigned char> part(full.begin(), full.begin() + static_cast<long>(cut));
    WritePlan plan;
    EXPECT_EQ(plan_write(hr, part.data(), part.size(), &plan), ERROR_MALFORMED) << cut;
  }
}

TEST(BlockMessage, InputTablesRefuseWrites) {
  for (ModbusTable t : {ModbusTable::INPUT_REGISTERS, ModbusTable::DISCRETE_INPUTS}) {
    // Address 0 and count 1 lie inside the block of 10, so the table is the reason for the refusal
    // and not the range.
    const std::vector<unsigned char> data = request(0x2313, 1, 0, NO_DESCRIPTOR, {0, 1});
    WritePlan plan;
    EXPECT_EQ(plan_write(block_of(t, 0, 10), data.data(), data.size(), &plan), ERROR_READ_ONLY);
  }
}

// First line: 0x0100 AND 0xFFF7 stays 0x0100, and OR 0x0008 gives 0x0108. In the second the low
// byte FF is cleared before 34 goes in, so no old bits shine through.
TEST(BlockMessage, MaskRuleOfFunction22) {
  EXPECT_EQ(apply_mask(0x0100, 0xFFF7, 0x0008), 0x0108);
  EXPECT_EQ(apply_mask(0x12FF, 0xFF00, 0x0034), 0x1234);
  EXPECT_EQ(apply_mask(0xFFFF, 0x7FFF, 0), 0x7FFF);
}

}  // namespace
}  // namespace sb::modbus
