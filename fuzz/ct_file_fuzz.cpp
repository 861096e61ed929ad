// Any bytes as a configuration table file: open it, read every index entry, header and record
// into buffers of exactly the size the index gives, search a few keys, close. Sanitizers catch
// any read or write past a buffer; the reader must simply give its codes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "config/ct_file.h"

namespace {

const std::string& scratch_directory() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/ct_file_fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void read_tables(sb::CtFile* file) {
  for (uint32_t n = 0; n < file->table_count; ++n) {
    if (sb::ct_read_index(file, static_cast<uint16_t>(n)) != sb::CT_OK) break;
    const sb::CtIndexEntry entry = file->entry;
    std::vector<unsigned char> header(entry.header_size);
    sb::ct_read_header(file, header.data(), header.size());
    std::vector<unsigned char> record(entry.record_size);
    for (uint32_t r = 0; r < entry.record_count; ++r) {
      if (sb::ct_read_record(file, record.data(), record.size(), static_cast<uint16_t>(r)) !=
          sb::CT_OK) {
        break;
      }
    }
    // A range read into a buffer that holds only part of it.
    unsigned char part[7];
    sb::ct_read_records(file, part, sizeof part, 0, entry.record_count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = scratch_directory() + "/input.ct";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  sb::CtFile file;
  if (sb::ct_open(&file, scratch_directory().c_str(), "input.ct") != sb::CT_OK) return 0;
  read_tables(&file);

  // Keys: fixed ones, and one from the input's last bytes (probably inside some record).
  std::string tail(reinterpret_cast<const char*>(data) + (size > 40 ? size - 40 : 0),
                   size > 40 ? 40 : size);
  const std::string keys[] = {"", "A", "PUMP1", "N1:TANK.LEVEL", std::string(40, '\xFF'), tail};
  for (const std::string& key : keys) {
    unsigned char record[sb::OBJECT_RECORD_SIZE];
    sb::ct_find_record(&file, key.c_str(), record, sizeof record);
  }
  if (sb::ct_close(&file) != sb::CT_OK) std::abort();
  return 0;
}
