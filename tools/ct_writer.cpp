/*
 * Builds configuration table files in memory and moves bytes to and from disk. The put functions
 * write single fields at given offsets and enlarge the vector where needed. ct_build uses them for
 * the file header and the index, then appends each table's data; object_record and object_tables
 * prepare the sorted object tables that it can be given. No state is kept between calls.
 */
#include "tools/ct_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/ct_file.h"
#include "platform/bytes/endian.h"
#include "platform/fs/temp_directory.h"

namespace sb {

Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

namespace {

// Never shrinks, and new bytes are 0, so fields can be written in any order and gaps read as 0.
// Growing can move the storage, so data() has to be taken afterwards.
void grow_to(Bytes* bytes, std::size_t size) {
  if (bytes->size() < size) bytes->resize(size, 0);
}

// The key as the record holds it: cut at 32 bytes, NUL-padded.
Bytes key_field(const std::string& key) {
  Bytes field(OBJECT_KEY_SIZE, 0);
  std::memcpy(field.data(), key.data(), std::min(key.size(), OBJECT_KEY_SIZE));
  return field;
}

}  // namespace

void put_word(Bytes* bytes, std::size_t offset, uint16_t value) {
  grow_to(bytes, offset + 2);
  put_le16(bytes->data() + offset, value);
}

void put_dword(Bytes* bytes, std::size_t offset, uint32_t value) {
  grow_to(bytes, offset + 4);
  put_le32(bytes->data() + offset, value);
}

void put_tag_ref(Bytes* bytes, std::size_t offset, TagRef ref) {
  put_word(bytes, offset, ref.table);
  put_word(bytes, offset + 2, ref.index);
}

void put_text(Bytes* bytes, std::size_t offset, std::size_t width, std::string_view text) {
  grow_to(bytes, offset + width);
  // Clearing the field first gives the padding and removes a longer text written there before. A
  // text that fills the width gets no closing NUL.
  std::fill_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
  std::memcpy(bytes->data() + offset, text.data(), std::min(text.size(), width));
}

Bytes ct_build(const std::vector<CtTable>& tables, uint16_t reserved) {
  const auto count = static_cast<uint16_t>(tables.size());
  Bytes file;
  put_word(&file, 0, CT_MAGIC);
  put_word(&file, 2, reserved);
  put_word(&file, 4, count);
  // Reserves the whole index before any data is appended, so the file's size is now the offset of
  // table 0's data.
  grow_to(&file, ct_entry_position(count));

  for (uint16_t n = 0; n < count; ++n) {
    const CtTable& table = tables[n];
    const std::size_t entry = ct_entry_position(n);
    // Taken before this table's data is appended. The index writes below stay in the reserved part
    // and do not move it.
    const auto offset = static_cast<uint32_t>(file.size());
    put_word(&file, entry + CT_ENTRY_TYPE, table.type);
    put_text(&file, entry + CT_ENTRY_NAME, CT_TABLE_NAME_SIZE, table.name);
    put_dword(&file, entry + CT_ENTRY_OFFSET, table.without_data ? 0 : offset);
    put_word(&file, entry + CT_ENTRY_HEADER_SIZE, static_cast<uint16_t>(table.header.size()));
    put_word(&file, entry + CT_ENTRY_RECORD_SIZE, table.record_size);
    put_word(&file, entry + CT_ENTRY_RECORD_COUNT, static_cast<uint16_t>(table.records.size()));
    if (table.without_data) continue;
    file.insert(file.end(), table.header.begin(), table.header.end());
    for (const Bytes& record : table.records) {
      Bytes sized = record;
      // Every record gets the exact size, so that the position of a record follows from its
      // number.
      sized.resize(table.record_size, 0);
      file.insert(file.end(), sized.begin(), sized.end());
    }
  }
  return file;
}

int ct_write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  // An empty vector may have a null data pointer, so fwrite is not called for it.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Closing flushes the buffer, so a full disk may show only here. It is a statement of its own so
  // that the file is closed even after a failed write.
  const bool closed = std::fclose(out) == 0;
  return written && closed ? 0 : -1;
}

int ct_read_file(const std::string& path, Bytes* bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return -1;
  bytes->clear();
  unsigned char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
  // be asked before the file is closed.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  return failed ? -1 : 0;
}

std::string make_temp_directory() { return fs_make_temp_directory("ctfile-"); }

void remove_directory(const std::string& path) {
  // The overload with an error code reports failure there instead of throwing, and the result is
  // dropped.
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

Bytes object_record(const ObjectEntry& entry) {
  Bytes record(OBJECT_RECORD_SIZE, 0);
  put_text(&record, OBJECT_KEY, OBJECT_KEY_SIZE, entry.key);
  put_text(&record, OBJECT_DIMS, OBJECT_DIMS_SIZE, entry.dims);
  put_tag_ref(&record, OBJECT_TAG_REF, entry.tag_ref);
  return record;
}

std::vector<CtTable> object_tables(std::vector<ObjectEntry> entries, std::size_t per_table,
                                   uint16_t type) {
  // Zero would be a division by zero in the remainder below.
  if (per_table == 0) per_table = 1;
  // Byte order of the keys as stored (cut at 32 bytes), the order the reader compares in.
  std::stable_sort(entries.begin(), entries.end(), [](const ObjectEntry& a, const ObjectEntry& b) {
    // Keys that differ only after byte 32 compare equal here, and the stable sort keeps them in
    // the order given.
    return key_field(a.key) < key_field(b.key);
  });
  std::vector<CtTable> tables;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // True for the first entry, so tables.back() always exists below. Seven entries at three per
    // table give 3, 3 and 1; no entries give no table.
    if (i % per_table == 0) {
      CtTable table;
      table.type = type;
      table.name = "OBJECTS";
      table.record_size = OBJECT_RECORD_SIZE;
      tables.push_back(std::move(table));
    }
    tables.back().records.push_back(object_record(entries[i]));
  }
  return tables;
}

}  // namespace sb
