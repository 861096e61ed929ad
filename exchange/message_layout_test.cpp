#include "exchange/message_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sb {
namespace {

TEST(BlockHeader, WordsAreLittleEndianAndStayInsideTheHeader) {
  unsigned char block[10];
  std::memset(block, 0x42, sizeof block);
  put_block_header(block, BlockHeader{0x2013, 0x0102, 0xA0B0, NO_DESCRIPTOR});
  const unsigned char expected[10] = {0x13, 0x20,  // flags 0x2013: format 3, size class 2
                                      0x02, 0x01,  // count 258
                                      0xB0, 0xA0,  // start 0xA0B0
                                      0x00, 0x0C,  // descriptor 0x0C00 (none)
                                      0x42, 0x42};
  EXPECT_EQ(std::memcmp(block, expected, sizeof expected), 0);

  const BlockHeader h = get_block_header(block);
  EXPECT_EQ(h.header_flags, 0x2013);
  EXPECT_EQ(h.count, 0x0102);
  EXPECT_EQ(h.start, 0xA0B0);
  EXPECT_EQ(h.descriptor, NO_DESCRIPTOR);

  put_header_count(block, 7);
  put_header_start(block, 0xFFFF);
  put_header_descriptor(block, 0x105);
  put_header_flags(block, 0x8003);
  EXPECT_EQ(get_header_count(block), 7);
  EXPECT_EQ(get_header_start(block), 0xFFFF);
  EXPECT_EQ(get_header_descriptor(block), 0x105);
  EXPECT_EQ(get_header_flags(block), 0x8003);
  EXPECT_EQ(block[8], 0x42);
}

struct FieldCase {
  const char* name;
  WordField field;
  unsigned in_0x3A93;  // the field's value in the flags word 0x3A93
};

TEST(HeaderFlags, EachFieldReadsAndReplacesOnlyItsBits) {
  // 0x3A93 = 0011 1010 1001 0011: size class 3, bit_origin1 1, flag10 0, lsb_first 1, swap 0,
  // bit 7 set (carried), block_format 1, format 3.
  const FieldCase cases[] = {
      {"format", HF_FORMAT, 3},      {"block_format", HF_BLOCK_FORMAT, 1},
      {"swap", HF_SWAP, 0},          {"lsb_first", HF_LSB_FIRST, 1},
      {"flag10", HF_FLAG10, 0},      {"bit_origin1", HF_BIT_ORIGIN1, 1},
      {"size_class", HF_SIZE_CLASS, 3},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char block[BLOCK_HEADER_SIZE] = {0x93, 0x3A, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
    EXPECT_EQ(get_header_field(block, c.field), c.in_0x3A93);

    const unsigned all_ones = c.field.mask >> c.field.shift;
    put_header_field(block, c.field, all_ones);
    EXPECT_EQ(get_header_flags(block), 0x3A93 | c.field.mask);
    put_header_field(block, c.field, 0);
    EXPECT_EQ(get_header_flags(block), 0x3A93 & ~c.field.mask);
    // A value wider than the field keeps its low bits only and never spills over.
    put_header_field(block, c.field, (all_ones + 1) | 1);
    EXPECT_EQ(get_header_field(block, c.field), 1u);
    EXPECT_EQ(get_header_flags(block) & ~c.field.mask, 0x3A93 & ~c.field.mask);
    EXPECT_EQ(block[2], 0x42);
  }
}

TEST(TypeWord, Fields) {
  const uint16_t word = 0x07B3;  // node 7, bit 7 and bit 5 carried, swapped clear, type 3
  EXPECT_EQ(field_get(word, TW_MSG_TYPE), READ_REPLY);
  EXPECT_EQ(field_get(word, TW_SWAPPED), 0u);
  EXPECT_EQ(field_get(word, TW_NODE), 7u);
  EXPECT_EQ(field_put(word, TW_SWAPPED, 1), 0x07F3);
  EXPECT_EQ(field_put(word, TW_NODE, 0x1FE), 0xFEB3);  // low byte of the node only
  EXPECT_EQ(field_put(word, TW_MSG_TYPE, WRITE_ERROR), 0x07BD);
  EXPECT_EQ(field_put(0xAB00, RN_NODE, 0x12), 0xAB12);
}

TEST(MessageTypes, NamesAndRules) {
  struct TypeCase {
    unsigned type;
    const char* name;
    bool sendable;
    bool dropped;
    int error_reply;
  };
  const TypeCase cases[] = {
      {0, "QUERY", true, false, 9},          {1, "QUERY_REPLY", true, false, -1},
      {2, "READ_REQUEST", true, false, 11},  {3, "READ_REPLY", true, false, -1},
      {4, "WRITE_REQUEST", true, false, 13}, {5, "WRITE_REPLY", true, false, -1},
      {6, "", false, false, -1},             {7, "RECEIVE", true, false, -1},
      {8, "", false, true, -1},              {9, "QUERY_ERROR", true, false, -1},
      {10, "", false, true, -1},             {11, "READ_ERROR", true, false, -1},
      {12, "", false, true, -1},             {13, "WRITE_ERROR", true, false, -1},
      {14, "", false, true, -1},             {15, "RECEIVE_ERROR", true, false, -1},
      {16, "", false, false, -1},            {0xFFFF, "", false, false, -1},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(message_type_name(c.type), c.name);
    EXPECT_EQ(message_type_sendable(c.type), c.sendable);
    EXPECT_EQ(message_type_dropped_on_receipt(c.type), c.dropped);
    EXPECT_EQ(error_reply_type(c.type), c.error_reply);
  }
}

TEST(MessageLength, Rule) {
  struct LengthCase {
    unsigned type;
    uint16_t count;
    unsigned size_class;
    uint16_t length;
  };
  const LengthCase cases[] = {
      {QUERY, 6, 0, 14},  // a 6-character name, no terminator
      {QUERY, 6, 4, 14},  // the size class plays no part in a name
      {QUERY_REPLY, 49, 2, 57},
      {READ_REQUEST, 100, 2, 8},
      {WRITE_REPLY, 100, 2, 8},
      {READ_REPLY, 16, 0, 11},  // bits: 9 + 16 / 8
      {READ_REPLY, 7, 0, 9},
      {READ_REPLY, 8, 0, 10},
      {READ_REPLY, 0, 0, 9},
      {WRITE_REQUEST, 3, 2, 14},
      {RECEIVE, 5, 1, 13},
      {RECEIVE, 5, 4, 28},
      {READ_REPLY, 514, 8, 4120},  // the largest block the shared buffer holds
      {READ_ERROR, ERROR_REPLY_COUNT, ERROR_REPLY_SIZE_CLASS, ERROR_REPLY_SIZE},
      {QUERY_ERROR, 2, 2, 12},
      {WRITE_ERROR, 2, 2, 12},
      {RECEIVE_ERROR, 2, 2, 12},
      {READ_REPLY, 8192, 8, 8},      // 16-bit arithmetic: 8 + 65536 wraps
      {QUERY, 0xFFFF, 0, 7},         // 8 + 65535 wraps
      {READ_REPLY, 0xFFFF, 0, 8200},
      {READ_REPLY, 3, 0x12, 14},  // only the 4-bit size class counts
      {6, 10, 2, 0},  {8, 10, 2, 0},  {10, 10, 2, 0},
      {12, 10, 2, 0}, {14, 10, 2, 0}, {16, 10, 2, 0},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(message_length(c.type, c.count, c.size_class), c.length)
        << "type " << c.type << ", count " << c.count << ", size class " << c.size_class;
  }
}

TEST(ElementOffset, Examples) {
  EXPECT_EQ(element_offset(10, 10, 2), 0);
  EXPECT_EQ(element_offset(12, 10, 2), 4);
  EXPECT_EQ(element_offset(13, 10, 8), 24);
  EXPECT_EQ(element_offset(7, 0, 0), 0);   // bits 0..7 share byte 0
  EXPECT_EQ(element_offset(8, 0, 0), 1);
  EXPECT_EQ(element_offset(23, 4, 0), 2);  // (23 - 4) / 8
  EXPECT_EQ(element_offset(3, 10, 0), 0);  // -7 / 8 cuts toward zero
  EXPECT_EQ(element_offset(1, 10, 0), -1);
  EXPECT_EQ(element_offset(0, 65535, 4), -262140);
}

// The rule is stated in floating point: (address - base) * factor, factor = size_class or
// 0.125 for bits, cut to an integer. Both that form and the integer one depend on address and
// base only through their difference, so running every difference -65535..65535 (base 0 with
// every address, address 0 with every base) for every size class covers all 2^32 pairs.
TEST(ElementOffset, IntegerFormEqualsTheFloatingPointRuleOverTheWhole16BitRange) {
  for (unsigned size_class = 0; size_class <= 15; ++size_class) {
    const double factor = size_class == 0 ? 0.125 : size_class;
    const float factor_f = static_cast<float>(factor);
    long mismatches = 0;
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
      const auto value = static_cast<uint16_t>(v);
      for (const auto& [address, base] : {std::pair<uint16_t, uint16_t>{value, 0},
                                          std::pair<uint16_t, uint16_t>{0, value}}) {
        const int32_t got = element_offset(address, base, size_class);
        const double distance = static_cast<double>(int32_t{address} - int32_t{base});
        if (got != static_cast<int32_t>(distance * factor)) ++mismatches;
        if (got != static_cast<int32_t>(static_cast<float>(distance) * factor_f)) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << "size class " << size_class;
  }
}

}  // namespace
}  // namespace sb
