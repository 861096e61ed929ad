#include "config/ct_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes/endian.h"
#include "platform/fs/native_path.h"
#include "platform/memory/memory.h"
#include "platform/testing/files.h"
#include "platform/testing/scoped_env.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

// A small file: table 0 with a 4-byte header and two 3-byte records, table 1 without header
// and one 2-byte record.
//   0: 43 54 07 00 02 00                 "CT", reserved 7, 2 tables
//   6: index entry 0, 28: index entry 1
//  50: AA BB CC DD  01 02 03  04 05 06   table 0: header, records 0 and 1
//  60: 0E 0F                             table 1: record 0
std::vector<CtTable> small_tables() {
  CtTable t0;
  t0.type = 0;
  t0.name = "TASK";
  t0.header = bytes_of({0xAA, 0xBB, 0xCC, 0xDD});
  t0.record_size = 3;
  t0.records = {bytes_of({1, 2, 3}), bytes_of({4, 5, 6})};
  CtTable t1;
  t1.type = 1;
  t1.name = "STATIONS10";  // all 10 name bytes used: no NUL in the file
  t1.record_size = 2;
  t1.records = {bytes_of({0x0E, 0x0F})};
  return {t0, t1};
}

struct CtFileTest : ::testing::Test {
  void SetUp() override {
    mem_reset_counters();
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    if (file.state != nullptr) ct_close(&file);
    remove_directory(dir);
    mem_reset_counters();
  }
  // Writes `bytes` as `name` in the test directory and opens it.
  int open_bytes(const Bytes& bytes, const char* name = "t.ct") {
    EXPECT_EQ(ct_write_file(dir + "/" + name, bytes), 0);
    return ct_open(&file, dir.c_str(), name);
  }
  std::string dir;
  CtFile file{};
};

TEST_F(CtFileTest, ReadsTheWriterLayout) {
  const Bytes bytes = ct_build(small_tables(), 7);
  ASSERT_EQ(bytes.size(), 62u);
  ASSERT_EQ(open_bytes(bytes), CT_OK);
  EXPECT_EQ(file.magic, CT_MAGIC);
  EXPECT_EQ(file.reserved, 7);
  EXPECT_EQ(file.table_count, 2);
  EXPECT_EQ(file.state->mode, CT_MODE_READ);
  EXPECT_EQ(file.state->entry_position, 0u);
  EXPECT_EQ(sb::testing::generic_text(native_path(file.state->path)),
            sb::testing::generic_text(dir + "/t.ct"));  // kept as the platform text
  EXPECT_EQ(file.entry.offset, 0u);

  ASSERT_EQ(ct_read_index(&file, 0), CT_OK);
  EXPECT_EQ(file.state->entry_position, 6u);
  EXPECT_STREQ(file.entry.name, "TASK");
  EXPECT_EQ(file.entry.offset, 50u);
  EXPECT_EQ(file.entry.header_size, 4);
  EXPECT_EQ(file.entry.record_size, 3);
  EXPECT_EQ(file.entry.record_count, 2);
  unsigned char header[4];
  ASSERT_EQ(ct_read_header(&file, header, sizeof header), CT_OK);
  EXPECT_EQ(Bytes(header, header + 4), bytes_of({0xAA, 0xBB, 0xCC, 0xDD}));
  unsigned char records[7];
  std::memset(records, 0x42, sizeof records);
  ASSERT_EQ(ct_read_records(&file, records, 6, 0, 2), CT_OK);
  EXPECT_EQ(Bytes(records, records + 7), bytes_of({1, 2, 3, 4, 5, 6, 0x42}));
  ASSERT_EQ(ct_read_record(&file, records, 3, 1), CT_OK);
  EXPECT_EQ(Bytes(records, records + 3), bytes_of({4, 5, 6}));

  ASSERT_EQ(ct_read_index(&file, 1), CT_OK);
  EXPECT_EQ(file.state->entry_position, 28u);
  EXPECT_EQ(file.entry.type, 1);
  EXPECT_STREQ(file.entry.name, "STATIONS10");
  EXPECT_EQ(file.entry.offset, 60u);
  std::memset(header, 0x42, sizeof header);
  EXPECT_EQ(ct_read_header(&file, header, sizeof header), CT_OK);  // none: nothing copied
  EXPECT_EQ(header[0], 0x42);
  ASSERT_EQ(ct_read_record(&file, records, 2, 0), CT_OK);
  EXPECT_EQ(records[0], 0x0E);
  EXPECT_EQ(records[1], 0x0F);

  EXPECT_EQ(ct_close(&file), CT_OK);
  EXPECT_EQ(file.state, nullptr);
  EXPECT_EQ(ct_close(&file), CT_NOT_OPEN);
}

// Every cut of the small file: each read succeeds exactly when the file still holds all the
// bytes it needs, and otherwise gives CT_SHORT_READ.
TEST_F(CtFileTest, EveryTruncationGivesShortReadWhereBytesAreMissing) {
  const Bytes whole = ct_build(small_tables());
  struct Step {
    const char* what;
    std::size_t needs;  // file size the step needs
    std::function<int(CtFile*)> run;
  };
  unsigned char buffer[16];
  const Step steps[] = {
      {"index 0", 28, [](CtFile* f) { return ct_read_index(f, 0); }},
      {"header 0", 54, [&](CtFile* f) { return ct_read_header(f, buffer, sizeof buffer); }},
      {"record 0.0", 57, [&](CtFile* f) { return ct_read_record(f, buffer, sizeof buffer, 0); }},
      {"record 0.1", 60, [&](CtFile* f) { return ct_read_record(f, buffer, sizeof buffer, 1); }},
      {"records 0.0-1", 60,
       [&](CtFile* f) { return ct_read_records(f, buffer, 2, 0, 2); }},  // cut buffer, whole range
      {"index 1", 50, [](CtFile* f) { return ct_read_index(f, 1); }},
      {"record 1.0", 62, [&](CtFile* f) { return ct_read_record(f, buffer, sizeof buffer, 0); }},
  };
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const int opened = open_bytes(cut);
    if (length < CT_FILE_HEADER_SIZE) {
      EXPECT_EQ(opened, CT_SHORT_READ);
      EXPECT_EQ(file.state, nullptr);
      continue;
    }
    ASSERT_EQ(opened, CT_OK);
    bool index_ok = true;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const bool is_index = std::strncmp(step.what, "index", 5) == 0;
      if (!is_index && !index_ok) continue;  // the table before is not current
      const int rc = step.run(&file);
      EXPECT_EQ(rc, length >= step.needs ? CT_OK : CT_SHORT_READ);
      if (is_index) index_ok = rc == CT_OK;
    }
    EXPECT_EQ(ct_close(&file), CT_OK);
  }
}

TEST_F(CtFileTest, RefusesWhatIsNotACtFile) {
  Bytes bytes = ct_build(small_tables());
  bytes[1] = 'X';
  EXPECT_EQ(open_bytes(bytes), CT_BAD_MAGIC);
  EXPECT_EQ(file.state, nullptr);
  bytes[0] = 'T';
  bytes[1] = 'C';  // byte order matters
  EXPECT_EQ(open_bytes(bytes), CT_BAD_MAGIC);

  EXPECT_EQ(ct_open(&file, dir.c_str(), "missing.ct"), CT_OPEN_FAILED);
  EXPECT_EQ(ct_open(&file, dir.c_str(), nullptr), CT_MISSING_ARGUMENT);
  EXPECT_EQ(ct_open(nullptr, dir.c_str(), "t.ct"), CT_MISSING_ARGUMENT);
  EXPECT_EQ(ct_open(&file, "", dir.c_str()), CT_OPEN_FAILED);  // a directory is no file
  // A name whose resolved path would pass 127 characters is cut, and the cut path names
  // nothing here.
  EXPECT_EQ(ct_open(&file, dir.c_str(), std::string(200, 'n').c_str()), CT_OPEN_FAILED);
}

TEST_F(CtFileTest, OpensByMacroDirectoryAndRelativeNames) {
  ASSERT_EQ(sb::testing::make_directory(dir + "/ct"), 0);
  ASSERT_EQ(ct_write_file(dir + "/ct/x.ct", ct_build(small_tables())), 0);
  sb::testing::set_env("CTFILE_TEST_DIR", dir.c_str());
  sb::testing::set_env("CTFILE_TEST_SUB", "ct");
  EXPECT_EQ(ct_open(&file, "{CTFILE_TEST_DIR}", "{CTFILE_TEST_SUB}/x.ct"), CT_OK);
  EXPECT_EQ(sb::testing::generic_text(native_path(file.state->path)),
            sb::testing::generic_text(dir + "/ct/x.ct"));
  EXPECT_EQ(ct_close(&file), CT_OK);
  EXPECT_EQ(ct_open(&file, "{CTFILE_TEST_DIR}\\ct", "x.ct"), CT_OK);  // platform separators
  EXPECT_EQ(ct_close(&file), CT_OK);
  sb::testing::unset_env("CTFILE_TEST_DIR");
  sb::testing::unset_env("CTFILE_TEST_SUB");
}

TEST_F(CtFileTest, NoMemoryForTheStateClosesTheStream) {
  const Bytes bytes = ct_build(small_tables());
  ASSERT_EQ(open_bytes(bytes), CT_OK);
  ASSERT_EQ(ct_close(&file), CT_OK);
  // The state is the open's last request; failing it must leave nothing open (the leak
  // checker sees a stream left behind).
  mem_reset_counters();
  ASSERT_EQ(ct_open(&file, dir.c_str(), "t.ct"), CT_OK);
  const unsigned long requests = mem_requests();
  ASSERT_EQ(ct_close(&file), CT_OK);
  mem_reset_counters();
  mem_fail_at(requests);
  EXPECT_EQ(ct_open(&file, dir.c_str(), "t.ct"), CT_OPEN_FAILED);
  EXPECT_EQ(file.state, nullptr);
}

TEST_F(CtFileTest, RefusesReadsOutsideTheIndexAndTables) {
  std::vector<CtTable> tables = small_tables();
  CtTable empty;
  empty.record_size = 8;
  CtTable no_data;
  no_data.header = bytes_of({1, 2});
  no_data.record_size = 2;
  no_data.records = {bytes_of({1, 2})};
  no_data.without_data = true;
  tables.push_back(empty);    // table 2
  tables.push_back(no_data);  // table 3
  ASSERT_EQ(open_bytes(ct_build(tables)), CT_OK);

  unsigned char buffer[8];
  std::memset(buffer, 0x42, sizeof buffer);
  const struct {
    const char* what;
    std::function<int()> run;
    int result;
  } cases[] = {
      {"header before any index", [&] { return ct_read_header(&file, buffer, 8); }, CT_NO_SUCH_TABLE},
      {"record before any index", [&] { return ct_read_record(&file, buffer, 8, 0); }, CT_NO_SUCH_TABLE},
      {"index = table_count", [&] { return ct_read_index(&file, 4); }, CT_NO_SUCH_TABLE},
      {"index 65535", [&] { return ct_read_index(&file, 65535); }, CT_NO_SUCH_TABLE},
      {"select table 0", [&] { return ct_read_index(&file, 0); }, CT_OK},
      {"record = record_count", [&] { return ct_read_record(&file, buffer, 8, 2); }, CT_NO_SUCH_RECORD},
      {"range past the count", [&] { return ct_read_records(&file, buffer, 8, 1, 2); }, CT_NO_SUCH_RECORD},
      {"range wrapping 16 bits", [&] { return ct_read_records(&file, buffer, 8, 65535, 2); }, CT_NO_SUCH_RECORD},
      {"no records asked", [&] { return ct_read_records(&file, buffer, 8, 2, 0); }, CT_OK},
      {"null buffer", [&] { return ct_read_record(&file, nullptr, 8, 0); }, CT_MISSING_ARGUMENT},
      {"select empty table", [&] { return ct_read_index(&file, 2); }, CT_OK},
      {"any record of an empty table", [&] { return ct_read_record(&file, buffer, 8, 0); }, CT_NO_SUCH_RECORD},
      {"select table without data", [&] { return ct_read_index(&file, 3); }, CT_OK},
      {"header of offset 0", [&] { return ct_read_header(&file, buffer, 8); }, CT_NO_SUCH_TABLE},
      {"record of offset 0", [&] { return ct_read_record(&file, buffer, 8, 0); }, CT_NO_SUCH_TABLE},
      {"failed index keeps the entry", [&] { return ct_read_index(&file, 9); }, CT_NO_SUCH_TABLE},
      {"null handle", [&] { return ct_read_index(nullptr, 0); }, CT_MISSING_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.result);
  }
  EXPECT_EQ(file.state->entry_position, ct_entry_position(3));
  EXPECT_EQ(file.entry.offset, 0u);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0x42);

  ASSERT_EQ(ct_close(&file), CT_OK);
  EXPECT_EQ(ct_read_index(&file, 0), CT_NOT_OPEN);
  EXPECT_EQ(ct_read_header(&file, buffer, 8), CT_NOT_OPEN);
  EXPECT_EQ(ct_read_record(&file, buffer, 8, 0), CT_NOT_OPEN);
  EXPECT_EQ(ct_close(nullptr), CT_MISSING_ARGUMENT);
}

// Fills the stack below the caller with 0x5A, so that the next call's locals do not start out
// as the bytes of the call before it (a failed read that decoded its unread buffer would
// otherwise find the previous entry there and look right).
[[gnu::noinline]] void scribble_stack() {
  volatile unsigned char area[4096];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0x5A;
}

// An index entry that the file does not hold: the read fails and the entry read before stays
// current, whole, so that header and record reads still give that table.
TEST_F(CtFileTest, FailedIndexReadKeepsThePreviousEntryCurrent) {
  Bytes bytes = ct_build(small_tables());  // 62 bytes
  put_le16(bytes.data() + 4, 3);            // 3 tables: entry 2 would be bytes 50..71
  ASSERT_EQ(open_bytes(bytes), CT_OK);
  for (const uint16_t before : {0, 1}) {
    SCOPED_TRACE(before);
    ASSERT_EQ(ct_read_index(&file, before), CT_OK);
    const CtIndexEntry entry = file.entry;
    scribble_stack();
    EXPECT_EQ(ct_read_index(&file, 2), CT_SHORT_READ);
    EXPECT_EQ(file.state->entry_position, ct_entry_position(before));
    EXPECT_EQ(file.entry.offset, entry.offset);
    EXPECT_EQ(file.entry.header_size, entry.header_size);
    EXPECT_EQ(file.entry.record_size, entry.record_size);
    EXPECT_EQ(file.entry.record_count, entry.record_count);
    EXPECT_STREQ(file.entry.name, entry.name);
    unsigned char record[4];
    std::memset(record, 0x42, sizeof record);
    ASSERT_EQ(ct_read_record(&file, record, sizeof record, 0), CT_OK);
    EXPECT_EQ(Bytes(record, record + 4),
              before == 0 ? bytes_of({1, 2, 3, 0x42}) : bytes_of({0x0E, 0x0F, 0x42, 0x42}));
  }
  unsigned char header[4];
  ASSERT_EQ(ct_read_index(&file, 0), CT_OK);
  ASSERT_EQ(ct_read_index(&file, 2), CT_SHORT_READ);
  ASSERT_EQ(ct_read_header(&file, header, sizeof header), CT_OK);
  EXPECT_EQ(Bytes(header, header + 4), bytes_of({0xAA, 0xBB, 0xCC, 0xDD}));
}

// Index entries that point anywhere: the reads fail with a code and never write past the
// caller's buffer.
TEST_F(CtFileTest, HostileIndexEntriesNeverOverrunTheBuffer) {
  const Bytes base = ct_build(small_tables());
  const std::size_t entry = ct_entry_position(0);
  const struct {
    const char* what;
    std::size_t field;
    uint32_t value;
    int header_result;
    int record_result;  // record 0 (or, with a huge count, the last record)
  } cases[] = {
      {"offset past the end", CT_ENTRY_OFFSET, 1000, CT_SHORT_READ, CT_SHORT_READ},
      {"offset at the end", CT_ENTRY_OFFSET, 62, CT_SHORT_READ, CT_SHORT_READ},
      {"offset 0xFFFFFFFF", CT_ENTRY_OFFSET, 0xFFFFFFFF, CT_SHORT_READ, CT_SHORT_READ},
      {"header size 65535", CT_ENTRY_HEADER_SIZE, 65535, CT_SHORT_READ, CT_SHORT_READ},
      {"record size 65535", CT_ENTRY_RECORD_SIZE, 65535, CT_OK, CT_SHORT_READ},
      {"record count 65535", CT_ENTRY_RECORD_COUNT, 65535, CT_OK, CT_SHORT_READ},
      {"header overlapping the index", CT_ENTRY_OFFSET, 1, CT_OK, CT_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = base;
    if (c.field == CT_ENTRY_OFFSET) {
      put_le32(bytes.data() + entry + c.field, c.value);
    } else {
      put_le16(bytes.data() + entry + c.field, static_cast<uint16_t>(c.value));
    }
    ASSERT_EQ(open_bytes(bytes), CT_OK);
    ASSERT_EQ(ct_read_index(&file, 0), CT_OK);
    unsigned char buffer[8];
    std::memset(buffer, 0x42, sizeof buffer);
    EXPECT_EQ(ct_read_header(&file, buffer, 4), c.header_result);
    const uint16_t last = static_cast<uint16_t>(file.entry.record_count - 1);
    EXPECT_EQ(ct_read_record(&file, buffer, 4, c.field == CT_ENTRY_RECORD_COUNT ? last : 0),
              c.record_result);
    for (std::size_t i = 4; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x42);
    ASSERT_EQ(ct_close(&file), CT_OK);
  }

  // A table count beyond the index: entries past the end of the file are short reads.
  Bytes bytes = base;
  put_le16(bytes.data() + 4, 65535);
  ASSERT_EQ(open_bytes(bytes), CT_OK);
  EXPECT_EQ(ct_read_index(&file, 1), CT_OK);
  EXPECT_EQ(ct_read_index(&file, 2), CT_SHORT_READ);  // 12 bytes of table data, not 22
  EXPECT_EQ(ct_read_index(&file, 65534), CT_SHORT_READ);
}

TEST_F(CtFileTest, HeaderAndRecordsLongerThanTheBufferAreCut) {
  ASSERT_EQ(open_bytes(ct_build(small_tables())), CT_OK);
  ASSERT_EQ(ct_read_index(&file, 0), CT_OK);
  unsigned char buffer[4];
  std::memset(buffer, 0x42, sizeof buffer);
  ASSERT_EQ(ct_read_header(&file, buffer, 2), CT_OK);
  EXPECT_EQ(Bytes(buffer, buffer + 4), bytes_of({0xAA, 0xBB, 0x42, 0x42}));
  std::memset(buffer, 0x42, sizeof buffer);
  ASSERT_EQ(ct_read_record(&file, buffer, 1, 1), CT_OK);
  EXPECT_EQ(Bytes(buffer, buffer + 4), bytes_of({4, 0x42, 0x42, 0x42}));
}

TEST_F(CtFileTest, FailedCloseStillClosesTheHandle) {
  ASSERT_EQ(open_bytes(ct_build(small_tables())), CT_OK);
  ::close(::fileno(file.state->stream));  // the stream's descriptor is gone under it
  EXPECT_EQ(ct_close(&file), CT_CLOSE_FAILED);
  EXPECT_EQ(file.state, nullptr);
  EXPECT_EQ(ct_close(&file), CT_NOT_OPEN);
}


// Object tables of 8 keys in tables of 3: "B D F | H J L | N P".
std::vector<ObjectEntry> eight_keys() {
  std::vector<ObjectEntry> entries;
  const char* keys[] = {"P", "B", "J", "D", "N", "F", "L", "H"};  // the writer sorts them
  for (const char* k : keys) entries.push_back({k, "", TagRef{1, static_cast<uint16_t>(k[0])}});
  return entries;
}

std::string found_key(const unsigned char* record) {
  return std::string(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), 32));
}

TEST_F(CtFileTest, FindRecordSearchesTheOneTableThatCanHoldTheKey) {
  ASSERT_EQ(open_bytes(ct_build(object_tables(eight_keys(), 3))), CT_OK);
  const struct {
    const char* key;
    int result;
    uint16_t table;  // current afterwards, when found
  } cases[] = {
      {"B", 0, 0}, {"D", 0, 0}, {"F", 0, 0},  // F: the first table's last record
      {"H", 0, 1}, {"J", 0, 1}, {"L", 0, 1}, {"N", 0, 2}, {"P", 0, 2},
      {"A", CT_NOT_FOUND, 0},   // below every record of the first table
      {"G", CT_NOT_FOUND, 0},   // between two tables: only the second is searched
      {"C", CT_NOT_FOUND, 0},   // between two records
      {"Q", CT_NOT_FOUND, 0},   // above every table
      {"", CT_NOT_FOUND, 0},
      {"BB", CT_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    unsigned char record[OBJECT_RECORD_SIZE + 4];
    std::memset(record, 0x42, sizeof record);
    ASSERT_EQ(ct_find_record(&file, c.key, record, OBJECT_RECORD_SIZE), c.result);
    EXPECT_EQ(record[OBJECT_RECORD_SIZE], 0x42);
    if (c.result != 0) continue;
    EXPECT_EQ(found_key(record), c.key);
    EXPECT_EQ(get_le16(record + OBJECT_TAG_REF + 2), c.key[0]);
    EXPECT_EQ(file.state->entry_position, ct_entry_position(c.table));
  }
  unsigned char record[OBJECT_RECORD_SIZE];
  EXPECT_EQ(ct_find_record(nullptr, "B", record, sizeof record), CT_NOT_FOUND);
  EXPECT_EQ(ct_find_record(&file, nullptr, record, sizeof record), CT_NOT_FOUND);
  EXPECT_EQ(ct_find_record(&file, "B", nullptr, sizeof record), CT_NOT_FOUND);
}

// An empty table ends the search: the keys of the tables behind it are not found, those
// before it are.
TEST_F(CtFileTest, FindRecordEndsAtAnEmptyTableInTheMiddle) {
  std::vector<CtTable> tables = object_tables(eight_keys(), 4);  // B D F H | J L N P
  tables.insert(tables.begin() + 1, CtTable{0, "E", {}, OBJECT_RECORD_SIZE, {}, false});
  ASSERT_EQ(open_bytes(ct_build(tables)), CT_OK);
  const struct {
    const char* key;
    int result;
  } cases[] = {
      {"B", 0}, {"F", 0}, {"H", 0},                      // table 0, before the empty one
      {"J", CT_NOT_FOUND}, {"N", CT_NOT_FOUND}, {"P", CT_NOT_FOUND},  // table 2, behind it
      {"I", CT_NOT_FOUND}, {"Q", CT_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    unsigned char record[OBJECT_RECORD_SIZE];
    std::memset(record, 0x42, sizeof record);
    EXPECT_EQ(ct_find_record(&file, c.key, record, sizeof record), c.result);
    if (c.result == 0) {
      EXPECT_EQ(found_key(record), c.key);
      EXPECT_EQ(file.state->entry_position, ct_entry_position(0));
    }
  }
}

TEST_F(CtFileTest, FindRecordComparesAtMost32UnsignedBytes) {
  const std::string key32(32, 'K');
  std::vector<ObjectEntry> entries = {
      {key32, "", TagRef{1, 1}},
      {"\xE4nderung", "", TagRef{1, 2}},  // a high byte sorts above ASCII
      {"Zulauf", "", TagRef{1, 3}},
  };
  ASSERT_EQ(open_bytes(ct_build(object_tables(entries, 10))), CT_OK);
  unsigned char record[OBJECT_RECORD_SIZE];
  EXPECT_EQ(ct_find_record(&file, (key32 + "MORE").c_str(), record, sizeof record), 0);
  EXPECT_EQ(get_le16(record + OBJECT_TAG_REF + 2), 1);
  EXPECT_EQ(ct_find_record(&file, "\xE4nderung", record, sizeof record), 0);
  EXPECT_EQ(get_le16(record + OBJECT_TAG_REF + 2), 2);
  EXPECT_EQ(ct_find_record(&file, "Zulauf", record, sizeof record), 0);
}

// Unsorted, empty or unreadable tables: the search ends, and whatever it finds has the key.
TEST_F(CtFileTest, FindRecordEndsOnAnyFile) {
  std::vector<CtTable> scrambled = object_tables(eight_keys(), 8);
  std::swap(scrambled[0].records[0], scrambled[0].records[7]);  // "P" first, "B" last
  std::swap(scrambled[0].records[2], scrambled[0].records[5]);
  std::vector<CtTable> empty_first = object_tables(eight_keys(), 4);
  empty_first.insert(empty_first.begin(), CtTable{0, "E", {}, OBJECT_RECORD_SIZE, {}, false});
  std::vector<CtTable> no_data = object_tables(eight_keys(), 4);
  no_data[1].without_data = true;
  std::vector<CtTable> short_records = object_tables(eight_keys(), 8);
  short_records[0].record_size = 1;  // keys of one byte
  const struct {
    const char* what;
    std::vector<CtTable> tables;
  } files[] = {
      {"unsorted", scrambled},
      {"empty first table", empty_first},
      {"second table without data", no_data},
      {"one-byte records", short_records},
  };
  const char* keys[] = {"A", "B", "D", "F", "H", "J", "L", "N", "P", "Q", "", "\xFF"};
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    ASSERT_EQ(open_bytes(ct_build(f.tables)), CT_OK);
    for (const char* key : keys) {
      unsigned char record[OBJECT_RECORD_SIZE] = {};
      const int rc = ct_find_record(&file, key, record, sizeof record);
      ASSERT_TRUE(rc == 0 || rc == CT_NOT_FOUND);
      if (rc == 0) {
        EXPECT_EQ(found_key(record), key);
      }
    }
    ASSERT_EQ(ct_close(&file), CT_OK);
  }
  // Truncated: the last record of the first table is missing.
  Bytes cut = ct_build(object_tables(eight_keys(), 8));
  cut.resize(cut.size() - 1);
  ASSERT_EQ(open_bytes(cut), CT_OK);
  unsigned char record[OBJECT_RECORD_SIZE];
  EXPECT_EQ(ct_find_record(&file, "B", record, sizeof record), CT_NOT_FOUND);
}

TEST_F(CtFileTest, OpenObjectTableWantsObjectRecordsInTheFirstTable) {
  ASSERT_EQ(sb::testing::make_directory(dir + "/ct"), 0);
  const std::string path = dir + "/ct/object.ct";
  EXPECT_EQ(ct_open_object_table(&file, dir.c_str()), CT_OPEN_FAILED);
  EXPECT_EQ(ct_open_object_table(&file, nullptr), CT_MISSING_ARGUMENT);
  EXPECT_EQ(ct_open_object_table(nullptr, dir.c_str()), CT_MISSING_ARGUMENT);

  ASSERT_EQ(ct_write_file(path, ct_build(object_tables(eight_keys(), 3))), 0);
  ASSERT_EQ(ct_open_object_table(&file, dir.c_str()), CT_OK);
  EXPECT_EQ(file.state->entry_position, ct_entry_position(0));
  EXPECT_EQ(file.entry.record_size, OBJECT_RECORD_SIZE);
  ASSERT_EQ(ct_close(&file), CT_OK);

  std::vector<CtTable> tables = object_tables(eight_keys(), 3);
  tables[0].record_size = 160;
  ASSERT_EQ(ct_write_file(path, ct_build(tables)), 0);
  EXPECT_EQ(ct_open_object_table(&file, dir.c_str()), CT_NO_SUCH_RECORD);
  EXPECT_EQ(file.state, nullptr);

  ASSERT_EQ(ct_write_file(path, ct_build({})), 0);  // no tables at all
  EXPECT_EQ(ct_open_object_table(&file, dir.c_str()), CT_NO_SUCH_TABLE);
  EXPECT_EQ(file.state, nullptr);

  Bytes cut = ct_build(object_tables(eight_keys(), 3));
  cut.resize(20);  // the index entry is cut
  ASSERT_EQ(ct_write_file(path, cut), 0);
  EXPECT_EQ(ct_open_object_table(&file, dir.c_str()), CT_SHORT_READ);
  EXPECT_EQ(file.state, nullptr);
}

}  // namespace
}  // namespace sb
