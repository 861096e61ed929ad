/*
 * Pins the exact bytes the table writers produce, from single fields up to a whole file. Literal
 * tables or specs go in, and the result is compared with hand-laid bytes, so a shifted field or a
 * swapped byte order fails. The first tests cover file layout, object tables and the field
 * helpers; the last checks the task's own tables at fixed offsets. No state is shared between the
 * tests.
 */
#include "tools/ct_writer.h"

#include <gtest/gtest.h>

#include "config/ct_file.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

TEST(CtWriter, LaysTablesOutBehindTheIndexInIndexOrder) {
  CtTable a;
  a.type = 0x0102;
  a.name = "ABCDEFGHIJKL";  // cut at 10
  a.header = bytes_of({0xEE});
  a.record_size = 2;
  // With records of 2, {1} becomes 1 0 and {2, 3, 4} becomes 2 3.
  a.records = {bytes_of({1}), bytes_of({2, 3, 4})};  // padded, cut
  CtTable b;
  b.type = 1;
  b.name = "B";
  b.record_size = 1;
  b.records = {bytes_of({9})};
  // The index entry keeps its record size and count, but offset is 0 and the byte 9 appears
  // nowhere, so c follows a directly.
  b.without_data = true;
  CtTable c;
  c.name = "C";
  c.header = bytes_of({0xDD, 0xCC});
  // The index ends at 6 + 3 * 22 = 72. Table 0 takes 1 + 2 * 2 = 5 bytes, which puts table 2 at
  // 77.
  const Bytes expected = bytes_of({
      0x43, 0x54, 0x34, 0x12, 0x03, 0x00,  // "CT", reserved 0x1234, 3 tables
      // entry 0: type 0x0102, "ABCDEFGHIJ", offset 72, header 1, records of 2, 2 records
      0x02, 0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 72, 0, 0, 0, 1, 0, 2, 0, 2, 0,
      // entry 1: type 1, "B", offset 0 (no data), header 0, records of 1, 1 record
      0x01, 0x00, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0,
      // entry 2: type 0, "C", offset 77, header 2, no records
      0x00, 0x00, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 77, 0, 0, 0, 2, 0, 0, 0, 0, 0,
      0xEE, 1, 0, 2, 3,  // 72: table 0
      0xDD, 0xCC,        // 77: table 2
  });
  EXPECT_EQ(ct_build({a, b, c}, 0x1234), expected);
}

TEST(CtWriter, ObjectTablesAreSortedAndSplit) {
  const std::vector<ObjectEntry> entries = {
      {"b", "[10]", TagRef{1, 0x0203}},
      {"a", "", TagRef{0, 1}},
      {"c", "", TagRef{0, 2}},
  };
  // At most 2 records a table, so three entries become 2 + 1.
  const std::vector<CtTable> tables = object_tables(entries, 2);
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(tables[0].records.size(), 2u);
  ASSERT_EQ(tables[1].records.size(), 1u);
  EXPECT_EQ(tables[0].record_size, OBJECT_RECORD_SIZE);
  // "b" came first in the input but sorts behind "a".
  const Bytes& b = tables[0].records[1];
  ASSERT_EQ(b.size(), OBJECT_RECORD_SIZE);
  EXPECT_EQ(b[0], 'b');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(Bytes(b.begin() + OBJECT_DIMS, b.begin() + OBJECT_DIMS + 5), bytes_of({'[', '1', '0', ']', 0}));
  EXPECT_EQ(Bytes(b.begin() + OBJECT_TAG_REF, b.end()), bytes_of({1, 0, 3, 2}));  // 1:0x0203
  EXPECT_EQ(tables[0].records[0][0], 'a');
  EXPECT_EQ(tables[1].records[0][0], 'c');
  // No entries give no table at all, not one empty table.
  EXPECT_EQ(object_tables({}, 2).size(), 0u);
}

TEST(CtWriter, FieldWritersGrowAndPad) {
  Bytes record;
  put_tag_ref(&record, 2, TagRef{0x0102, 0x0304});
  // The first write leaves bytes 0 and 1 as zero filling; this one keeps three of the four
  // letters.
  put_text(&record, 6, 3, "WXYZ");
  EXPECT_EQ(record, bytes_of({0, 0, 2, 1, 4, 3, 'W', 'X', 'Y'}));
  put_text(&record, 0, 2, "");
  // Four bytes from 6 end at 10, so the 9-byte record grows by one while W, X and Y are
  // overwritten.
  put_dword(&record, 6, 0xA1B2C3D4);
  EXPECT_EQ(record, bytes_of({0, 0, 2, 1, 4, 3, 0xD4, 0xC3, 0xB2, 0xA1}));
}

// Golden offsets of the task's tables: a field put in the wrong place would load silently
// into the wrong tag.
TEST(TagrelayTables, FieldsSitAtTheirOffsets) {
  const CtTable task = tagrelay_task_table(TagRef{5, 0x0102}, 0x0304);
  EXPECT_EQ(task.header, bytes_of({5, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 0, 0}));

  StationSpec s;
  s.mailbox = TagRef{5, 1};
  s.name = "MBX1";
  s.read_trigger = TagRef{0, 2};
  s.write_mode = 2;
  s.addressing = 0x0A0B;
  s.status_tag = TagRef{1, 0x72};
  s.rcv_sync = TagRef{0, 0x6C};
  const CtTable st = tagrelay_station_table(TagRef{5, 9}, 10, {s});
  EXPECT_EQ(st.type, 1);
  EXPECT_EQ(st.header, bytes_of({5, 0, 9, 0, 10, 0, 0, 0}));
  const Bytes& r = st.records.at(0);
  ASSERT_EQ(r.size(), 112u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 9), bytes_of({5, 0, 1, 0, 'M', 'B', 'X', '1', 0}));
  // read_trigger 0:2 sits behind the 4-byte mailbox and the 50-byte name: 4 + 50 = 54.
  EXPECT_EQ(Bytes(r.begin() + 54, r.begin() + 58), bytes_of({0, 0, 2, 0}));
  EXPECT_EQ(Bytes(r.begin() + 64, r.begin() + 66), bytes_of({2, 0}));
  EXPECT_EQ(Bytes(r.begin() + 70, r.begin() + 76), bytes_of({0x0B, 0x0A, 1, 0, 0x72, 0}));
  // The last reference ends the record exactly: 108 + 4 = 112.
  EXPECT_EQ(Bytes(r.begin() + 108, r.end()), bytes_of({0, 0, 0x6C, 0}));

  ItemSpec item;
  item.tag = TagRef{1, 100};
  item.tag_name = "LEVEL[3]";
  item.dims = "10";
  item.address = 20;
  item.bit_or_length = 3;
  item.count = 7;
  item.conversion = 31;
  const CtTable it = tagrelay_item_table(TagRef{5, 1}, {item});
  EXPECT_EQ(it.type, 2);
  EXPECT_EQ(it.header, bytes_of({0, 0, 0, 0, 5, 0, 1, 0}));
  const Bytes& i = it.records.at(0);
  ASSERT_EQ(i.size(), 80u);
  EXPECT_EQ(Bytes(i.begin(), i.begin() + 5), bytes_of({1, 0, 100, 0, 'L'}));
  EXPECT_EQ(Bytes(i.begin() + 54, i.begin() + 57), bytes_of({'1', '0', 0}));
  // Four words close the record: address, bit_or_length, count and conversion, 72 + 4 * 2 = 80.
  EXPECT_EQ(Bytes(i.begin() + 72, i.end()), bytes_of({20, 0, 3, 0, 7, 0, 31, 0}));
}

}  // namespace
}  // namespace sb
