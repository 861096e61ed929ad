/*
 * Checks the byte-order helpers against written-out values, then writes and reads back at an odd
 * offset in a marked buffer, so that a wrong order or a stray write shows up.
 */
#include "platform/bytes/endian.h"

#include <gtest/gtest.h>

namespace sb {
namespace {

TEST(Endian, ReadersWidenEveryByte) {
  const unsigned char b[8] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0xF8};
  EXPECT_EQ(get_le16(b), 0x8281);
  EXPECT_EQ(get_be16(b), 0x8182);
  EXPECT_EQ(get_le32(b), 0x84838281u);  // top byte 0x84: no sign extension into bit 31
  EXPECT_EQ(get_be32(b), 0x81828384u);
  EXPECT_EQ(get_le64(b), 0xF887868584838281ull);
  EXPECT_EQ(get_be64(b), 0x81828384858687F8ull);
}

TEST(Endian, WritersAreTheReadersInverseAndStayInTheirBytes) {
  // Ten bytes leave b[0] and b[9] as guards around an eight-byte write at b + 1.
  unsigned char b[10];
  std::memset(b, 0x42, sizeof b);
  put_le16(b + 1, 0xA1B2);
  EXPECT_EQ(b[0], 0x42);
  EXPECT_EQ(b[1], 0xB2);
  EXPECT_EQ(b[2], 0xA1);
  EXPECT_EQ(b[3], 0x42);
  // Four bytes at b + 1 end at b[4], so b[5] must keep its marker.
  put_be32(b + 1, 0x01020304);
  EXPECT_EQ(get_be32(b + 1), 0x01020304u);
  EXPECT_EQ(b[5], 0x42);
  put_le64(b + 1, 0x1122334455667788ull);
  EXPECT_EQ(get_le64(b + 1), 0x1122334455667788ull);
  EXPECT_EQ(b[0], 0x42);
  EXPECT_EQ(b[9], 0x42);
  put_be64(b + 1, 0x1122334455667788ull);
  EXPECT_EQ(b[1], 0x11);
  EXPECT_EQ(get_be64(b + 1), 0x1122334455667788ull);
  put_be16(b, 0x0102);
  EXPECT_EQ(get_be16(b), 0x0102);
  put_le32(b, 0xDEADBEEF);
  EXPECT_EQ(get_le32(b), 0xDEADBEEFu);
}

// For 1.5 the exponent field is 1023, meaning a power of zero, and the top fraction bit adds the
// half.
TEST(Endian, FloatBits) {
  EXPECT_EQ(float_to_bits(1.0f), 0x3F800000u);
  EXPECT_EQ(float_from_bits(0xC0490FDBu), -3.14159274101257324f);
  EXPECT_EQ(double_to_bits(-2.0), 0xC000000000000000ull);
  EXPECT_EQ(double_from_bits(0x3FF8000000000000ull), 1.5);
}

}  // namespace
}  // namespace sb
