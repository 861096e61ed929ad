/*
 * Checks the table decoders against byte arrays built by hand at literal offsets, so a moved field
 * or a changed byte order shows up as a wrong value. Each test fills a buffer, decodes it once and
 * compares the fields. Values differ between neighbouring fields where a mix-up is likely, and two
 * tests fill text fields completely to check where they are cut. The tests share only the
 * byte-writing helper and can run in any order.
 */
#include "config/tagrelay_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace sb {
namespace {

// Writes one byte per listed value, starting at the offset. Nothing is checked against N, so the
// list must fit in the array.
template <std::size_t N>
void put(unsigned char (&bytes)[N], std::size_t offset, std::initializer_list<int> values) {
  for (int v : values) bytes[offset++] = static_cast<unsigned char>(v);
}

TEST(TagrelayRecords, TaskTableHeader) {
  unsigned char b[TASK_TABLE_HEADER_SIZE];
  std::memset(b, 0x42, sizeof b);        // the bytes no field covers stay uninterpreted
  put(b, 0, {0x05, 0x00, 0x34, 0x12});   // own_mailbox {5, 0x1234}
  // The top bit is set, so the word must come back unsigned, low byte first.
  put(b, 12, {0x07, 0x80});              // accept_flags 0x8007
  const TaskTableHeader h = decode_task_table_header(b);
  EXPECT_EQ(h.own_mailbox, (TagRef{5, 0x1234}));
  EXPECT_EQ(h.accept_flags, 0x8007);
}

TEST(TagrelayRecords, StationAndItemTableHeaders) {
  unsigned char s[STATION_TABLE_HEADER_SIZE];
  // The array starts uninitialised, so all eight bytes are given, including the last two, which no
  // field covers. 0x10, 0x27 reads as 0x2710, which is 10000.
  put(s, 0, {0x05, 0x00, 0xFF, 0xFE, 0x10, 0x27, 0x42, 0x42});  // {5, 0xFEFF}, 10000
  const StationTableHeader sh = decode_station_table_header(s);
  EXPECT_EQ(sh.dest_mailbox, (TagRef{5, 0xFEFF}));
  EXPECT_EQ(sh.max_queued, 10000);

  unsigned char i[ITEM_TABLE_HEADER_SIZE];
  put(i, 0, {0x42, 0x42, 0x42, 0x42, 0x05, 0x00, 0x03, 0x00});  // bytes 0..3 ignored; {5, 3}
  EXPECT_EQ(decode_item_table_header(i).station_mailbox, (TagRef{5, 3}));
}

TEST(TagrelayRecords, StationRecordFieldByField) {
  unsigned char b[STATION_RECORD_SIZE] = {};
  put(b, 0, {0x05, 0x00, 0x02, 0x00});  // mailbox {5, 2}
  std::memcpy(b + 4, "PLC1_MBX", 8);
  put(b, 54, {0x00, 0x00, 0x07, 0x00});  // read_trigger {0, 7}
  put(b, 58, {0x01, 0x00, 0x08, 0x00});  // write_trigger {1, 8}
  // The 0x100 has a zero low byte: reading just that byte would give 0, and swapping the bytes
  // would give 1.
  put(b, 62, {0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00});
  // read_enabled 1, write_mode 2, write_enabled 1, rcv_enabled 0x100, addressing 1
  for (int f = 0; f < 10; ++f) put(b, 72 + 4 * f, {f, 0x00, 0x10 + f, 0x00});  // {f, 0x10 + f}
  const StationRecord r = decode_station_record(b);
  EXPECT_EQ(r.mailbox, (TagRef{5, 2}));
  EXPECT_STREQ(r.name, "PLC1_MBX");
  EXPECT_EQ(r.read_trigger, (TagRef{0, 7}));
  EXPECT_EQ(r.write_trigger, (TagRef{1, 8}));
  EXPECT_EQ(r.read_enabled, 1);
  EXPECT_EQ(r.write_mode, 2);
  EXPECT_EQ(r.write_enabled, 1);
  EXPECT_EQ(r.rcv_enabled, 0x100);
  EXPECT_EQ(r.addressing, 1);
  // Listed in layout order, so that index f matches the bytes written at 72 + 4 * f. Table and
  // index both change with f, which exposes two swapped fields.
  const TagRef control[] = {r.status_tag, r.read_ready, r.write_ready, r.rcv_ready,
                            r.read_hold,  r.write_hold, r.rcv_hold,    r.read_sync,
                            r.write_sync, r.rcv_sync};
  for (uint16_t f = 0; f < 10; ++f) {
    EXPECT_EQ(control[f], (TagRef{f, static_cast<uint16_t>(0x10 + f)})) << "control tag " << f;
  }
}

TEST(TagrelayRecords, StationNameFillingItsFieldIsCutAndTerminated) {
  unsigned char b[STATION_RECORD_SIZE] = {};
  std::memset(b + 4, 'N', 50);  // no NUL within the 50-byte field
  b[54] = 0x41;                 // the next field's first byte must not join the name
  const StationRecord r = decode_station_record(b);
  EXPECT_EQ(std::string(r.name), std::string(STATION_NAME_SIZE - 1, 'N'));
  // The name field ends at 4 + 50 = 54, so its dropped last character must not shift the trigger
  // that follows.
  EXPECT_EQ(r.read_trigger, (TagRef{0x41, 0}));
}

TEST(TagrelayRecords, ItemRecordFieldByField) {
  unsigned char b[ITEM_RECORD_SIZE];
  std::memset(b, 0, sizeof b);
  // 0x2C, 0x01 reads as 0x012C, which is 300, so both bytes of the index word matter.
  put(b, 0, {0x01, 0x00, 0x2C, 0x01});  // tag {1, 300}
  // Copies the ten characters without a terminator; the zeroed buffer supplies the NUL that ends
  // the text.
  std::memcpy(b + 4, "GRID[1][2]", 10);
  std::memcpy(b + 54, "3,4", 3);
  put(b, 72, {0x0A, 0x00});  // address 10
  put(b, 74, {0x0F, 0x00});  // bit_or_length 15
  put(b, 76, {0x06, 0x00});  // count 6
  put(b, 78, {0x10, 0x00});  // conversion 16, REAL32_WS
  const ItemRecord r = decode_item_record(b);
  EXPECT_EQ(r.tag, (TagRef{1, 300}));
  EXPECT_STREQ(r.tag_name, "GRID[1][2]");
  EXPECT_STREQ(r.dims, "3,4");
  EXPECT_EQ(r.address, 10);
  EXPECT_EQ(r.bit_or_length, 15);
  EXPECT_EQ(r.count, 6);
  EXPECT_EQ(r.conversion, 16);
}

TEST(TagrelayRecords, ItemTextsFillingTheirFieldsStayApart) {
  unsigned char b[ITEM_RECORD_SIZE];
  std::memset(b, 'A', sizeof b);  // every text field full, no NUL anywhere
  const ItemRecord r = decode_item_record(b);
  // Byte 54, right after the name, is also 'A', so only the field width can stop the copy at 50
  // characters.
  EXPECT_EQ(std::string(r.tag_name), std::string(ITEM_TAG_NAME_WIDTH, 'A'));
  EXPECT_EQ(std::string(r.dims), std::string(ITEM_DIMS_WIDTH, 'A'));
  // 'A' is 0x41, so the word at 72, just after the dims field (54 + 18), reads as 0x4141.
  EXPECT_EQ(r.address, 0x4141);
}

}  // namespace
}  // namespace sb
