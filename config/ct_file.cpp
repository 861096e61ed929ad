#include "config/ct_file.h"

#include <climits>
#include <cstring>

#include "platform/bytes/endian.h"
#include "platform/fs/native_path.h"
#include "platform/memory/memory.h"
#include "runtime/path.h"

namespace sb {
namespace {

// Positions the stream and reads `wanted` bytes into `buffer`.
int read_stream(CtFileState* state, uint64_t position, void* buffer, std::size_t wanted,
                std::size_t* got) {
  if (std::fseek(state->stream, static_cast<long>(position), SEEK_SET) != 0) {
    return CT_SEEK_FAILED;
  }
  *got = std::fread(buffer, 1, wanted, state->stream);
  return CT_OK;
}

// Reads `length` bytes at file position `position`, of which the leading
// min(length, buffer_size) go into `buffer` and the rest are skipped. This is the one place
// where file sizes and offsets meet the caller's buffer: every range is checked against the
// file's size in 64-bit arithmetic first, so no offset or count from the file can make a read
// run past the buffer or wrap around. A read that fits the window is served from it, filled
// from `position` on when it does not hold the bytes yet.
int read_at(CtFileState* state, uint64_t position, uint64_t length, void* buffer,
            std::size_t buffer_size) {
  if (position > state->file_size || length > state->file_size - position) return CT_SHORT_READ;
  if (position > static_cast<uint64_t>(LONG_MAX)) return CT_SEEK_FAILED;
  const std::size_t wanted = length < buffer_size ? static_cast<std::size_t>(length) : buffer_size;
  if (wanted == 0) return CT_OK;
  std::size_t got = 0;
  if (wanted > sizeof state->window) {
    const int rc = read_stream(state, position, buffer, wanted, &got);
    if (rc != CT_OK) return rc;
    return got == wanted ? CT_OK : CT_SHORT_READ;
  }
  const bool inside = position >= state->window_start &&
                      position - state->window_start + wanted <= state->window_length;
  if (!inside) {
    state->window_length = 0;
    const uint64_t rest = state->file_size - position;
    const std::size_t ahead =
        rest < sizeof state->window ? static_cast<std::size_t>(rest) : sizeof state->window;
    const int rc = read_stream(state, position, state->window, ahead, &got);
    if (rc != CT_OK) return rc;
    if (got < wanted) return CT_SHORT_READ;
    state->window_start = position;
    state->window_length = got;
  }
  std::memcpy(buffer, state->window + (position - state->window_start), wanted);
  return CT_OK;
}

// The size of an open stream, its position left at the start. False when it cannot be had.
bool stream_size(std::FILE* stream, uint64_t* size) {
  if (std::fseek(stream, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(stream);
  if (end < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

CtIndexEntry decode_entry(const unsigned char* bytes) {
  CtIndexEntry entry{};
  entry.type = get_le16(bytes + CT_ENTRY_TYPE);
  std::memcpy(entry.name, bytes + CT_ENTRY_NAME, CT_TABLE_NAME_SIZE);
  entry.name[CT_TABLE_NAME_SIZE] = '\0';
  entry.offset = get_le32(bytes + CT_ENTRY_OFFSET);
  entry.header_size = get_le16(bytes + CT_ENTRY_HEADER_SIZE);
  entry.record_size = get_le16(bytes + CT_ENTRY_RECORD_SIZE);
  entry.record_count = get_le16(bytes + CT_ENTRY_RECORD_COUNT);
  return entry;
}

// Checks shared by the header and record reads: an open handle with a current entry that has
// table data.
int check_current_table(const CtFile* file) {
  if (file == nullptr) return CT_MISSING_ARGUMENT;
  if (file->state == nullptr) return CT_NOT_OPEN;
  if (file->state->entry_position == 0 || file->entry.offset == 0) return CT_NO_SUCH_TABLE;
  return CT_OK;
}

// Compares `key` with record r of the current table. Reads only the record's key bytes.
int probe(CtFile* file, const char* key, uint16_t r, int* order) {
  unsigned char record_key[CT_KEY_SIZE] = {};
  const int rc = ct_read_record(file, record_key, sizeof record_key, r);
  if (rc != CT_OK) return rc;
  *order = ct_compare_key(key, record_key);
  return CT_OK;
}

// Binary search in the current table. Signed 32-bit bounds hold every 16-bit record number and
// step below 0 without wrapping, so the loop shrinks the range each round and ends on any file.
int search_current(CtFile* file, const char* key, void* record, std::size_t buffer_size) {
  int32_t lower = 0;
  int32_t upper = int32_t{file->entry.record_count} - 1;
  while (lower <= upper) {
    const int32_t middle = lower + (upper - lower) / 2;
    int order = 0;
    if (probe(file, key, static_cast<uint16_t>(middle), &order) != CT_OK) return CT_NOT_FOUND;
    if (order == 0) {
      return ct_read_record(file, record, buffer_size, static_cast<uint16_t>(middle)) == CT_OK
                 ? CT_OK
                 : CT_NOT_FOUND;
    }
    if (order < 0) {
      upper = middle - 1;
    } else {
      lower = middle + 1;
    }
  }
  return CT_NOT_FOUND;
}

}  // namespace

// The bounded string comparison of keys: at most CT_KEY_SIZE bytes, unsigned, ending at the
// first NUL of either side.
int ct_compare_key(const char* key, const unsigned char* record_key) {
  for (std::size_t i = 0; i < CT_KEY_SIZE; ++i) {
    const unsigned char a = static_cast<unsigned char>(key[i]);
    const unsigned char b = record_key[i];
    if (a != b) return a < b ? -1 : 1;
    if (a == '\0') return 0;
  }
  return 0;
}

int ct_search_table(CtFile* file, uint16_t table, const char* key, void* record,
                    std::size_t buffer_size) {
  if (file == nullptr || key == nullptr || record == nullptr) return CT_NOT_FOUND;
  if (ct_read_index(file, table) != CT_OK) return CT_NOT_FOUND;
  return search_current(file, key, record, buffer_size);
}

int ct_open(CtFile* file, const char* directory, const char* name) {
  // 1. Arguments.
  if (file == nullptr || name == nullptr) return CT_MISSING_ARGUMENT;
  *file = CtFile{};

  // 2. Resolve and open. The small sequential reads are served from the state's window
  //    (read_at), so the stream itself needs no buffer of its own.
  char path[CT_PATH_SIZE] = {};
  path_resolve(path, directory, name);
  // A directory opens as a stream on some systems; it is no file to read all the same.
  if (fs_file_kind(path) == FileKind::directory) return CT_OPEN_FAILED;
  std::FILE* stream = fs_open(path, "rb");
  if (stream == nullptr) return CT_OPEN_FAILED;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  uint64_t size = 0;
  if (!stream_size(stream, &size)) {
    std::fclose(stream);
    return CT_SEEK_FAILED;
  }

  // 3. The file header.
  unsigned char header[CT_FILE_HEADER_SIZE];
  if (std::fread(header, 1, sizeof header, stream) != sizeof header) {
    std::fclose(stream);
    return CT_SHORT_READ;
  }
  file->magic = get_le16(header);
  file->reserved = get_le16(header + 2);
  file->table_count = get_le16(header + 4);

  // 4. The magic.
  if (file->magic != CT_MAGIC) {
    std::fclose(stream);
    *file = CtFile{};
    return CT_BAD_MAGIC;
  }

  // 5. The state.
  auto* state = static_cast<CtFileState*>(mem_obtain(sizeof(CtFileState)));
  if (state == nullptr) {
    std::fclose(stream);
    *file = CtFile{};
    return CT_OPEN_FAILED;
  }
  state->stream = stream;
  state->mode = CT_MODE_READ;
  state->entry_position = 0;
  std::memcpy(state->path, path, sizeof state->path);
  state->path[CT_PATH_SIZE - 1] = '\0';
  state->file_size = size;
  state->window_start = 0;
  state->window_length = 0;
  file->state = state;
  return CT_OK;
}

int ct_read_index(CtFile* file, uint16_t n) {
  if (file == nullptr) return CT_MISSING_ARGUMENT;
  if (file->state == nullptr) return CT_NOT_OPEN;
  if (n >= file->table_count) return CT_NO_SUCH_TABLE;
  const uint32_t position = ct_entry_position(n);
  unsigned char bytes[CT_INDEX_ENTRY_SIZE];
  const int rc = read_at(file->state, position, sizeof bytes, bytes, sizeof bytes);
  if (rc != CT_OK) return rc;
  file->entry = decode_entry(bytes);
  file->state->entry_position = position;
  return CT_OK;
}

int ct_read_header(CtFile* file, void* buffer, std::size_t buffer_size) {
  const int rc = check_current_table(file);
  if (rc != CT_OK) return rc;
  if (file->entry.header_size == 0) return CT_OK;
  if (buffer == nullptr) return CT_MISSING_ARGUMENT;
  return read_at(file->state, file->entry.offset, file->entry.header_size, buffer, buffer_size);
}

int ct_read_records(CtFile* file, void* buffer, std::size_t buffer_size, uint16_t first,
                    uint16_t n) {
  const int rc = check_current_table(file);
  if (rc != CT_OK) return rc;
  const CtIndexEntry& entry = file->entry;
  // In 32 bits, so that first + n neither wraps nor lets n = 0 pass as "record -1".
  if (uint32_t{first} + n > entry.record_count) return CT_NO_SUCH_RECORD;
  if (entry.record_size == 0 || n == 0) return CT_OK;
  if (buffer == nullptr) return CT_MISSING_ARGUMENT;
  const uint64_t start =
      uint64_t{entry.offset} + entry.header_size + uint64_t{first} * entry.record_size;
  return read_at(file->state, start, uint64_t{n} * entry.record_size, buffer, buffer_size);
}

int ct_read_record(CtFile* file, void* buffer, std::size_t buffer_size, uint16_t r) {
  return ct_read_records(file, buffer, buffer_size, r, 1);
}

int ct_close(CtFile* file) {
  if (file == nullptr) return CT_MISSING_ARGUMENT;
  if (file->state == nullptr) return CT_NOT_OPEN;
  // fclose leaves the stream unusable even when it fails, so the handle is closed either way:
  // keeping it open would only invite a second fclose of a dead stream.
  const bool closed = std::fclose(file->state->stream) == 0;
  mem_release(file->state);
  file->state = nullptr;
  return closed ? CT_OK : CT_CLOSE_FAILED;
}

int ct_find_record(CtFile* file, const char* key, void* record, std::size_t buffer_size) {
  // 1. Arguments.
  if (file == nullptr || key == nullptr || record == nullptr) return CT_NOT_FOUND;
  if (file->state == nullptr) return CT_NOT_FOUND;

  // 2. Each table's last record tells whether the key can lie in it; the first table whose
  //    last key is not below the key is the only one searched.
  for (uint16_t t = 0; t < file->table_count; ++t) {
    if (ct_read_index(file, t) != CT_OK) return CT_NOT_FOUND;
    const uint16_t count = file->entry.record_count;
    if (count == 0) return CT_NOT_FOUND;
    int order = 0;
    if (probe(file, key, static_cast<uint16_t>(count - 1), &order) != CT_OK) return CT_NOT_FOUND;
    if (order == 0) {
      return ct_read_record(file, record, buffer_size, static_cast<uint16_t>(count - 1)) == CT_OK
                 ? CT_OK
                 : CT_NOT_FOUND;
    }
    if (order > 0) continue;

    // 3. Binary search in this table; later tables are not searched.
    return search_current(file, key, record, buffer_size);
  }
  return CT_NOT_FOUND;
}

int ct_open_object_table(CtFile* file, const char* directory) {
  if (file == nullptr || directory == nullptr) return CT_MISSING_ARGUMENT;
  int rc = ct_open(file, directory, OBJECT_TABLE_NAME);
  if (rc != CT_OK) return rc;
  rc = ct_read_index(file, 0);
  if (rc == CT_OK && file->entry.record_size == OBJECT_RECORD_SIZE) return CT_OK;
  ct_close(file);
  return rc != CT_OK ? rc : CT_NO_SUCH_RECORD;
}

}  // namespace sb
