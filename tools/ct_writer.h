// Writing configuration table (CT) files: for tests, demos and the simulation host, never for
// the task, which only reads them.
//
// ct_build lays a file out as the platform's configuration tools do: the 6-byte file header,
// the index, then the data of table 0 right behind the index and the data of each further
// table right behind the previous one. The bytes come back as a vector, so that a test can cut
// or corrupt them before ct_write_file puts them on disk.
//
// Object tables: object_tables sorts (key, dims, TagRef) entries by key in ascending byte
// order and splits them into tables of at most a given number of 170-byte records, the order
// that the reader's key search relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

using Bytes = std::vector<unsigned char>;

// Bytes from a list of values, each cut to its low byte (golden fixtures in tests).
Bytes bytes_of(std::initializer_list<int> values);

// One table of a CT file. Each record is cut or zero-padded to `record_size`.
struct CtTable {
  uint16_t type = 0;
  std::string name;  // at most 10 characters are written, NUL-padded
  Bytes header;
  uint16_t record_size = 0;
  std::vector<Bytes> records;
  bool without_data = false;  // offset 0 in the index and no data written (header and records
                              // still counted in the entry)
};

// The file's bytes. `reserved` is the uninterpreted word of the file header.
Bytes ct_build(const std::vector<CtTable>& tables, uint16_t reserved = 0);

// Writes `bytes` to the native path `path`. 0, or -1 when the file cannot be written.
int ct_write_file(const std::string& path, const Bytes& bytes);

// Reads a whole native file into `bytes`. 0, or -1 when it cannot be read.
int ct_read_file(const std::string& path, Bytes* bytes);

// A new empty directory under the system's temporary directory (its native path), for test
// fixtures; empty when none can be made. remove_directory removes it with everything in it.
std::string make_temp_directory();
void remove_directory(const std::string& path);

// Field writers for building headers and records: each grows `bytes` as far as the field
// needs, then writes it. Texts are cut at `width` and NUL-padded to it.
void put_word(Bytes* bytes, std::size_t offset, uint16_t value);
void put_dword(Bytes* bytes, std::size_t offset, uint32_t value);
void put_tag_ref(Bytes* bytes, std::size_t offset, TagRef ref);
void put_text(Bytes* bytes, std::size_t offset, std::size_t width, std::string_view text);

// One entry of the object table: `key` as the search key (node:name.member, no subscript),
// `dims` the array's bounds as text ("[10][4]"; empty for a tag that is not an array).
struct ObjectEntry {
  std::string key;
  std::string dims;
  TagRef tag_ref;
};

// A 170-byte object record.
Bytes object_record(const ObjectEntry& entry);

// The entries sorted by their 32-byte keys and split into tables of at most `per_table`
// records (at least 1), each of type `type` and name "OBJECTS".
std::vector<CtTable> object_tables(std::vector<ObjectEntry> entries, std::size_t per_table,
                                   uint16_t type = 0);

}  // namespace sb
