/*
 * Builds small table files with the writers, dumps them and looks for expected lines in the text.
 * The fixture's dump writes bytes to one file in a temporary folder, clears out and error, and
 * runs ctdump on it; tables supplies the general sample that several tests alter or damage. The
 * cases cover the general form, broken files, relative paths, escaping and the field-by-field
 * form. Expected lines are searched anywhere in the output, so their order is not tested.
 */
#include "tools/ctdump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/ct_file.h"
#include "platform/bytes/endian.h"
#include "platform/testing/files.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

struct CtdumpTest : ::testing::Test {
  void SetUp() override {
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { remove_directory(dir); }
  // Clears both strings first because ctdump appends to out; otherwise text from an earlier case
  // could satisfy a search.
  int dump(const Bytes& bytes) {
    path = dir + "/t.ct";
    EXPECT_EQ(ct_write_file(path, bytes), 0);
    out.clear();
    error.clear();
    return ctdump(path, &out, &error);
  }
  std::vector<CtTable> tables() {
    CtTable task;
    task.name = "TASK";
    task.header = {0x05, 0x00, 0x01, 0x00};
    // 20 bytes are more than one hex line holds, so the dump must break the record after 16.
    task.record_size = 20;
    task.records = {Bytes(20, 0xAB)};
    CtTable none;
    none.type = 1;
    none.name = "EMPTY";
    none.without_data = true;
    std::vector<CtTable> all = {task, none};
    // One entry under a limit of 4 gives a single object table, the third table of the sample.
    for (CtTable& t : object_tables({{"N1:TANK.LEVEL", "[10]", TagRef{1, 300}}}, 4)) {
      all.push_back(t);
    }
    return all;
  }
  std::string dir, path, out, error;
};

TEST_F(CtdumpTest, DumpsHeaderIndexTablesAndObjectRecords) {
  ASSERT_EQ(dump(ct_build(tables(), 0x0100)), 0);
  EXPECT_EQ(error, "");
  // The data starts at 6 + 3 * 22 = 72. TASK takes 4 + 20 = 24 bytes and EMPTY none, so OBJECTS
  // begins at 96.
  const char* expected_lines[] = {
      "header: magic 0x5443 \"CT\", reserved 0x0100, 3 tables\n",
      "  table   type  name              offset  header  record   count\n",
      "      0      0  \"TASK\"                72       4      20       1\n",
      "      1      1  \"EMPTY\"                0       0       0       0  (no data)\n",
      "      2      0  \"OBJECTS\"             96       0     170       1\n",
      "table 0 \"TASK\": type 0, record count 1, record size 20\n",
      "  header, 4 bytes at 72\n    0000  05 00 01 00\n",
      "  record 0\n    0000  ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab\n    0010  ab ab ab "
      "ab\n",
      "table 1 \"EMPTY\": type 1, record count 0, record size 0\n  no data\n",
      "  no header; records at 96\n",
      "  record 0: key \"N1:TANK.LEVEL\" dims \"[10]\" tag_ref 1:300\n",
  };
  for (const char* line : expected_lines) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
}

TEST_F(CtdumpTest, NamesTheFaultOfABrokenFile) {
  const Bytes good = ct_build(tables());
  Bytes magic = good;
  magic[0] = 'X';
  // Entry 0 ends at 6 + 22 = 28, so 30 bytes leave two of entry 1, and the fault is named there.
  Bytes index_cut(good.begin(), good.begin() + 30);
  // The last byte belongs to the only record of table 2, so everything before it still reads well.
  Bytes record_cut(good.begin(), good.end() - 1);
  Bytes header_far = good;
  // Moves the data of table 0 far past the end of the file. The fault is expected from reading the
  // header, as a short read, not from positioning.
  put_le32(header_far.data() + ct_entry_position(0) + CT_ENTRY_OFFSET, 0x7FFFFFFF);
  const struct {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"magic", magic, ": not a configuration table file (no CT magic)\n"},
      {"short header", Bytes{'C', 'T'},
       ": the file ends before the data it describes (short read)\n"},
      {"index", index_cut,
       ": index entry 1: the file ends before the data it describes (short read)\n"},
      {"record", record_cut,
       ": table 2: record 0: the file ends before the data it describes (short read)\n"},
      {"header", header_far,
       ": table 0: header: the file ends before the data it describes (short read)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dump(c.bytes), 1);
    // The whole line is compared, so the place of the fault counts as much as its words.
    EXPECT_EQ(error, "ctdump: " + path + c.message);
  }
  out.clear();
  EXPECT_EQ(ctdump(dir + "/missing.ct", &out, &error), 1);
  EXPECT_EQ(error, "ctdump: " + dir + "/missing.ct: cannot open the file\n");
  // The name alone has 130 characters, over the limit of 127 whatever the folder adds.
  EXPECT_EQ(ctdump(dir + "/" + std::string(130, 'x'), &out, &error), 1);
  EXPECT_NE(error.find("path too long"), std::string::npos);
}

TEST_F(CtdumpTest, TakesRelativePathsUnderTheWorkingDirectory) {
  ASSERT_EQ(sb::testing::make_directory(dir + "/sub"), 0);
  ASSERT_EQ(ct_write_file(dir + "/sub/r.ct", ct_build(tables())), 0);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // Results are kept and judged only after the working directory is back, so a failed dump cannot
  // leave later tests in the wrong folder.
  const int relative = ctdump("sub/r.ct", &out, &error);
  // Appends to the same out, which then holds both dumps.
  const int dotted = ctdump("./sub/../sub/r.ct", &out, &error);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(relative, 0) << error;
  EXPECT_EQ(dotted, 0) << error;
  EXPECT_NE(out.find("file sub/r.ct\n"), std::string::npos);
}

TEST_F(CtdumpTest, EscapesUnprintableNameBytes) {
  std::vector<CtTable> t = tables();
  // The control byte and the quote must both come out escaped, while the A stays as it is.
  t[0].name = "A\x01\"";
  ASSERT_EQ(dump(ct_build(t)), 0);
  EXPECT_NE(out.find("\"A\\x01\\x22\""), std::string::npos) << out;
}

TEST_F(CtdumpTest, DecodesTheTasksOwnTablesByField) {
  StationSpec s;
  s.mailbox = TagRef{5, 2};
  s.name = "ST1";
  s.read_trigger = TagRef{0, 3};
  // Both halves 0xFFFF show as "-", while references left unset in the spec show as 0:0.
  s.write_trigger = TagRef{0xFFFF, 0xFFFF};
  s.read_enabled = 1;
  s.write_mode = 2;
  s.addressing = 1;
  s.status_tag = TagRef{1, 7};
  s.rcv_sync = TagRef{0xFFFF, 0xFFFF};
  ItemSpec item;
  item.tag = TagRef{2, 4};
  item.tag_name = "TEMP[1]";
  item.dims = "3";
  item.address = 20;
  item.bit_or_length = 5;
  item.count = 2;
  item.conversion = 16;
  // The shape test needs this order: the task table with its 16-byte header first, station and
  // item tables behind it.
  const std::vector<CtTable> tables = {tagrelay_task_table(TagRef{5, 0}, 0x0003),
                                       tagrelay_station_table(TagRef{5, 1}, 12, {s}),
                                       tagrelay_item_table(TagRef{5, 2}, {item})};
  ASSERT_EQ(dump(ct_build(tables)), 0) << error;
  const char* expected_lines[] = {
      "tables decoded by field (- = not configured)\n",
      "  own_mailbox 5:0  accept_flags 0x0003\n",
      "  dest_mailbox 5:1  max_queued 12\n",
      "  station 0: mailbox 5:2 name \"ST1\"\n"
      "    read_trigger 0:3  write_trigger -\n"
      "    read_enabled 1  write_mode 2  write_enabled 0  rcv_enabled 0  addressing 1\n"
      "    status_tag 1:7  read_ready 0:0  write_ready 0:0  rcv_ready 0:0\n",
      "    read_sync 0:0  write_sync 0:0  rcv_sync -\n",
      "  station 5:2\n",
      "  item 0: tag 2:4 tag_name \"TEMP[1]\" dims \"3\"\n"
      "    address 20  bit_or_length 5  count 2  conversion 16 (REAL32_WS)\n",
  };
  for (const char* line : expected_lines) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  // A file of another shape keeps its hex dump.
  ASSERT_EQ(dump(ct_build(this->tables())), 0);
  // The sample's first table has a 4-byte header, not 16, so the shape test refuses the file.
  EXPECT_EQ(out.find("decoded by field"), std::string::npos);
}

}  // namespace
}  // namespace sb
