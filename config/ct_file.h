// Reader of configuration table (CT) files: the binary files in which the platform's
// configuration tools keep the tables of its tasks.
//
// A CT file is a 6-byte file header ("CT", one uninterpreted word, `table_count`), an index of
// `table_count` entries of 22 bytes, and for each table its data at the entry's `offset`: the
// table header, then `record_count` records of `record_size` bytes. All numbers little-endian.
// The reader follows each `offset`; it assumes nothing about where table data lies.
//
// Calling order: ct_open, then rounds of ct_read_index followed by ct_read_header and/or
// ct_read_record(s), then ct_close. ct_find_record and ct_open_object_table do such rounds
// themselves.
//
// Every operation gives a CT_* result code (0 = success) and, on failure, changes nothing but
// (for a failing read) part of the caller's buffer. Nothing is printed or logged: the caller
// turns codes into messages. Reads never write past the caller's buffer whatever the file says:
// a header or record longer than the buffer is cut to the buffer; a header or record range that
// the file does not hold in full gives CT_SHORT_READ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sb {

// Result codes.
inline constexpr int CT_OK = 0;
inline constexpr int CT_OPEN_FAILED = 1;        // cannot open the file, or no memory for the state
inline constexpr int CT_CLOSE_FAILED = 2;       // closing the stream failed
inline constexpr int CT_NOT_OPEN = 3;           // the handle is not open
inline constexpr int CT_SEEK_FAILED = 4;        // positioning the stream failed
inline constexpr int CT_SHORT_READ = 5;         // the file holds fewer bytes than asked for
inline constexpr int CT_BAD_MAGIC = 7;          // the file does not begin with "CT"
inline constexpr int CT_MISSING_ARGUMENT = 9;   // null handle, name, directory or buffer
inline constexpr int CT_NO_SUCH_TABLE = 10;     // index number not below table_count; header or
                                                // record read with no current entry, or for a
                                                // table whose offset is 0
inline constexpr int CT_NO_SUCH_RECORD = 11;    // record range beyond record_count; an object
                                                // table whose first table lacks 170-byte records
inline constexpr int CT_NOT_FOUND = -1;         // ct_find_record: no record with that key

// File layout.
inline constexpr uint16_t CT_MAGIC = 0x5443;  // "CT" read as a little-endian word
inline constexpr std::size_t CT_FILE_HEADER_SIZE = 6;
inline constexpr std::size_t CT_INDEX_ENTRY_SIZE = 22;
inline constexpr std::size_t CT_TABLE_NAME_SIZE = 10;
// Field offsets within one index entry.
inline constexpr std::size_t CT_ENTRY_TYPE = 0;
inline constexpr std::size_t CT_ENTRY_NAME = 2;
inline constexpr std::size_t CT_ENTRY_OFFSET = 12;
inline constexpr std::size_t CT_ENTRY_HEADER_SIZE = 16;
inline constexpr std::size_t CT_ENTRY_RECORD_SIZE = 18;
inline constexpr std::size_t CT_ENTRY_RECORD_COUNT = 20;

// File position of index entry `n`.
constexpr uint32_t ct_entry_position(uint16_t n) {
  return static_cast<uint32_t>(CT_FILE_HEADER_SIZE + CT_INDEX_ENTRY_SIZE * n);
}

inline constexpr std::size_t CT_PATH_SIZE = 128;          // resolved path, NUL included
inline constexpr std::size_t CT_STREAM_BUFFER_SIZE = 8192;
inline constexpr std::size_t CT_KEY_SIZE = 32;            // bytes compared by ct_find_record

// The platform's object table: "ct/object.ct" under the application directory, tables of
// 170-byte records sorted by key (within a table, and each table above the ones before it).
inline constexpr char OBJECT_TABLE_NAME[] = "ct/object.ct";
inline constexpr uint16_t OBJECT_RECORD_SIZE = 170;
inline constexpr std::size_t OBJECT_KEY = 0;        // char[32], NUL-padded: node:name.member
inline constexpr std::size_t OBJECT_KEY_SIZE = 32;
inline constexpr std::size_t OBJECT_DIMS = 140;     // char[26]: decimal bounds, e.g. "[10][4]"
inline constexpr std::size_t OBJECT_DIMS_SIZE = 26;
inline constexpr std::size_t OBJECT_TAG_REF = 166;  // table word, then index word

// One index entry, decoded. `name` is the 10 name bytes with a terminator added.
struct CtIndexEntry {
  uint16_t type;
  char name[CT_TABLE_NAME_SIZE + 1];
  uint32_t offset;  // file offset of the table's data; 0 = the table has no data
  uint16_t header_size;
  uint16_t record_size;
  uint16_t record_count;
};

// The reader's state for one open file; obtained by ct_open, released by ct_close.
struct CtFileState {
  std::FILE* stream;
  std::FILE* spare_streams[2];  // empty for a file opened for reading
  uint16_t mode;                // 1 = opened for reading (the only mode this reader creates)
  uint32_t entry_position;      // file position of the current index entry; 0 = none read yet
  char path[CT_PATH_SIZE];      // the resolved path text
  uint64_t file_size;           // bytes in the file when it was opened; bounds every read
  // The last CT_STREAM_BUFFER_SIZE bytes (at most) read ahead from the file: reads that lie
  // inside are served from here without positioning the stream, so records read one after the
  // other cost one file read per window, not a seek and a read each.
  uint64_t window_start;
  std::size_t window_length;  // 0: nothing read ahead
  unsigned char window[CT_STREAM_BUFFER_SIZE];
};
inline constexpr uint16_t CT_MODE_READ = 1;

// The handle the caller owns (usually on its stack).
struct CtFile {
  CtFileState* state;  // null while not open
  uint16_t magic;      // the three words of the file header as read
  uint16_t reserved;   // not interpreted
  uint16_t table_count;
  CtIndexEntry entry;  // the current index entry; all zero right after ct_open
};

// Resolves `directory` + `name` (both may hold {MACRO} references; a null directory means the
// current working directory) into a path of at most 127 characters, opens it for binary reading
// and reads the file header. The handle is taken as unused: an open handle must be closed
// first. On failure the handle is closed (null state) and holds no stream.
int ct_open(CtFile* file, const char* directory, const char* name);

// Makes index entry `n` current. On failure the previous entry stays current.
int ct_read_index(CtFile* file, uint16_t n);

// Copies the current table's header into `buffer`: min(header_size, buffer_size) bytes, the
// file having to hold all header_size of them. A header_size of 0 succeeds and copies nothing.
int ct_read_header(CtFile* file, void* buffer, std::size_t buffer_size);

// Copies records first .. first + n - 1 of the current table into `buffer`: the leading
// min(n * record_size, buffer_size) bytes of that range, the file having to hold the whole
// range. The range must lie within record_count (else CT_NO_SUCH_RECORD); n 0 or a record_size
// of 0 succeed without copying.
int ct_read_records(CtFile* file, void* buffer, std::size_t buffer_size, uint16_t first,
                    uint16_t n);
int ct_read_record(CtFile* file, void* buffer, std::size_t buffer_size, uint16_t r);

// Closes the stream and releases the state. CT_CLOSE_FAILED when the stream reported an error
// on closing; the stream is gone all the same, so the handle is closed in either case.
int ct_close(CtFile* file);

// Searches the tables in index order for a record whose first 32 bytes equal `key` (bounded
// string comparison, unsigned bytes, ending at the first NUL). Found: 0, the record (cut to
// `buffer_size`) in `record` and its table's entry current. Otherwise CT_NOT_FOUND, also for a
// null argument or any read failure. Ends on any file, sorted or not.
int ct_find_record(CtFile* file, const char* key, void* record, std::size_t buffer_size);

// The parts of ct_find_record, for a caller that keeps the tables' last keys itself:
// ct_compare_key is its key comparison (-1, 0, 1 for key below, equal, above the record's key
// bytes); ct_search_table makes entry `table` current and searches it for `key` by binary
// search over records 0 .. record_count - 1, with ct_find_record's results.
int ct_compare_key(const char* key, const unsigned char* record_key);
int ct_search_table(CtFile* file, uint16_t table, const char* key, void* record,
                    std::size_t buffer_size);

// Opens "ct/object.ct" under `directory` and makes index entry 0 current, which must have
// 170-byte records (else the file is closed and CT_NO_SUCH_RECORD given).
int ct_open_object_table(CtFile* file, const char* directory);

}  // namespace sb
