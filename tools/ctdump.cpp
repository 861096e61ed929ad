/*
 * Renders a configuration table file as text: file header, index, then the tables in order,
 * appended to the caller's string. ctdump opens the file, walks the index once to print it and
 * gather the entries, and decides from them whether the station and item layouts apply. dump_table
 * then selects a table's entry with ct_read_index before it reads that table's header and records,
 * because CtFile holds one current entry. A Dump carries the open file and the two output strings
 * through the helpers. A reader fault goes through fail, which closes the file and yields 1.
 */
#include "tools/ctdump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/ct_file.h"
#include "config/object_table.h"
#include "platform/bytes/endian.h"
#include "runtime/path.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

constexpr std::size_t HEX_PER_LINE = 16;

// vsnprintf stops at the buffer's end and still terminates the text, so one call adds at most 255
// characters; the file path is appended to the output directly instead.
void print(std::string* out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out->append(line);
}

// Sixteen bytes to a line behind the offset of the first: 20 bytes give a line at 0000 with 16 and
// one at 0010 with 4. Empty input gives no line.
void hex_lines(std::string* out, const std::vector<unsigned char>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += HEX_PER_LINE) {
    print(out, "    %04zx ", i);
    for (std::size_t k = i; k < bytes.size() && k < i + HEX_PER_LINE; ++k) {
      print(out, " %02x", bytes[k]);
    }
    out->push_back('\n');
  }
}

// Texts of the file can hold anything; the dump shows printable ASCII and escapes the rest.
std::string shown(const char* text) {
  // Quotes and backslashes are escaped too, since callers put the result between quotes. The walk
  // uses unsigned char so that a byte from 0x80 up prints as two hex digits and not as a
  // sign-extended int.
  std::string s;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
      s.push_back(static_cast<char>(*p));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", *p);
      s.append(escaped);
    }
  }
  return s;
}

// What the helpers share during one dump. The strings belong to the caller, and ctdump sets both
// pointers before a helper runs.
struct Dump {
  CtFile file{};
  std::string path;
  std::string* out;
  std::string* error;
  bool tagrelay = false;  // the file has the shape of the task's own configuration file
};

// The task's own tables, decoded field by field ---------------------------------------------

std::string ref_text(const unsigned char* p) {
  // Table first, then index, both little-endian: bytes 03 00 0A 00 read as 3:10. Both halves must
  // be 0xFFFF to count as not configured.
  const uint16_t table = get_le16(p), index = get_le16(p + 2);
  if (table == 0xFFFF && index == 0xFFFF) return "-";  // not configured
  return std::to_string(table) + ":" + std::to_string(index);
}

// The text may fill its width without a zero byte, so it is copied into a zeroed buffer whose last
// byte stays the terminator. Widths above 63 would be cut; the callers pass 50 and 18.
std::string text_field(const unsigned char* p, std::size_t width) {
  char field[64] = {};
  std::memcpy(field, p, width < sizeof field - 1 ? width : sizeof field - 1);
  return "\"" + shown(field) + "\"";
}

// Reads up to byte 13 without testing the size of h: d->tagrelay is set only after
// is_tagrelay_file has found a 16-byte header on table 0.
void decode_task_header(Dump* d, const std::vector<unsigned char>& h) {
  print(d->out, "  own_mailbox %s  accept_flags 0x%04x\n", ref_text(h.data()).c_str(),
        get_le16(h.data() + 12));
}

void decode_station_header(Dump* d, const std::vector<unsigned char>& h) {
  print(d->out, "  dest_mailbox %s  max_queued %u\n", ref_text(h.data()).c_str(),
        get_le16(h.data() + 4));
}

void decode_item_header(Dump* d, const std::vector<unsigned char>& h) {
  print(d->out, "  station %s\n", ref_text(h.data() + 4).c_str());
}

// References take 4 bytes, plain words 2, the name 50 from offset 4. The last reference begins at
// 108 and ends with the 112-byte record, so a changed layout needs new offsets here and a new
// record size in the shape check.
void decode_station(Dump* d, uint32_t r, const unsigned char* s) {
  print(d->out, "  station %u: mailbox %s name %s\n", r, ref_text(s).c_str(),
        text_field(s + 4, 50).c_str());
  print(d->out, "    read_trigger %s  write_trigger %s\n", ref_text(s + 54).c_str(),
        ref_text(s + 58).c_str());
  print(d->out,
        "    read_enabled %u  write_mode %u  write_enabled %u  rcv_enabled %u  addressing %u\n",
        get_le16(s + 62), get_le16(s + 64), get_le16(s + 66), get_le16(s + 68), get_le16(s + 70));
  print(d->out, "    status_tag %s  read_ready %s  write_ready %s  rcv_ready %s\n",
        ref_text(s + 72).c_str(), ref_text(s + 76).c_str(), ref_text(s + 80).c_str(),
        ref_text(s + 84).c_str());
  print(d->out, "    read_hold %s  write_hold %s  rcv_hold %s\n", ref_text(s + 88).c_str(),
        ref_text(s + 92).c_str(), ref_text(s + 96).c_str());
  print(d->out, "    read_sync %s  write_sync %s  rcv_sync %s\n", ref_text(s + 100).c_str(),
        ref_text(s + 104).c_str(), ref_text(s + 108).c_str());
}

void decode_item(Dump* d, uint32_t r, const unsigned char* i) {
  const uint16_t conversion = get_le16(i + 78);
  print(d->out, "  item %u: tag %s tag_name %s dims %s\n", r, ref_text(i).c_str(),
        text_field(i + 4, 50).c_str(), text_field(i + 54, 18).c_str());
  print(d->out, "    address %u  bit_or_length %u  count %u  conversion %u (%s)\n",
        get_le16(i + 72), get_le16(i + 74), get_le16(i + 76), conversion,
        conversion_name(conversion));
}

// True when the index has the shape of the task's file: a 16-byte task table header, then
// station tables (type 1, 8-byte header, 112-byte records) and item tables (8, 80).
bool is_tagrelay_file(const std::vector<CtIndexEntry>& entries) {
  if (entries.size() < 2 || entries[0].header_size != 16) return false;
  for (std::size_t n = 1; n < entries.size(); ++n) {
    const CtIndexEntry& e = entries[n];
    // A type other than the station type is held to the item record size. The sizes checked here
    // are what let the decoders use fixed offsets, and one table without data is enough to send
    // the whole file to the general form.
    const uint16_t size = e.type == TAGRELAY_STATION_TABLE_TYPE ? TAGRELAY_STATION_RECORD_SIZE
                                                                : TAGRELAY_ITEM_RECORD_SIZE;
    if (e.header_size != 8 || e.record_size != size || e.offset == 0) return false;
  }
  return true;
}

// Composes the error line and closes the file if the reader still holds it, so callers return
// right afterwards. The reader's words follow where directly, so it is empty or ends in a colon
// and a space.
int fail(Dump* d, const std::string& where, int code) {
  *d->error = "ctdump: " + d->path + ": " + where + ct_result_words(code) + "\n";
  if (d->file.state != nullptr) ct_close(&d->file);
  return 1;
}

// Prints whatever entry the last ct_read_index left in the file; n is just the number to show, so
// the caller must have read entry n first.
void print_entry(Dump* d, uint16_t n) {
  const CtIndexEntry& e = d->file.entry;
  print(d->out, "  %5u  %5u  %-12s  %10u  %6u  %6u  %6u%s\n", n, e.type,
        ("\"" + shown(e.name) + "\"").c_str(), e.offset, e.header_size, e.record_size,
        e.record_count, e.offset == 0 ? "  (no data)" : "");
}

// After a nonzero return the file is closed, so the caller must not go on to another table.
int dump_table(Dump* d, uint16_t n) {
  const std::string where = "table " + std::to_string(n) + ": ";
  int rc = ct_read_index(&d->file, n);
  if (rc != CT_OK) return fail(d, where + "index entry: ", rc);
  const CtIndexEntry e = d->file.entry;
  print(d->out, "\ntable %u \"%s\": type %u, record count %u, record size %u\n", n,
        shown(e.name).c_str(), e.type, e.record_count, e.record_size);
  // Offset 0 marks a table that is listed but has no data. That is no fault, and the header and
  // record reads are skipped.
  if (e.offset == 0) {
    print(d->out, "  no data\n");
    return 0;
  }

  std::vector<unsigned char> header(e.header_size);
  rc = ct_read_header(&d->file, header.data(), header.size());
  if (rc != CT_OK) return fail(d, where + "header: ", rc);
  if (e.header_size == 0) {
    print(d->out, "  no header; records at %u\n", e.offset);
  } else {
    print(d->out, "  header, %u bytes at %u\n", e.header_size, e.offset);
    if (!d->tagrelay) {
      hex_lines(d->out, header);
    } else if (n == 0) {
      decode_task_header(d, header);
    } else if (e.type == TAGRELAY_STATION_TABLE_TYPE) {
      decode_station_header(d, header);
    } else {
      decode_item_header(d, header);
    }
  }

  std::vector<unsigned char> record(e.record_size);
  for (uint32_t r = 0; r < e.record_count; ++r) {
    rc = ct_read_record(&d->file, record.data(), record.size(), static_cast<uint16_t>(r));
    if (rc != CT_OK) return fail(d, where + "record " + std::to_string(r) + ": ", rc);
    // Table 0 is kept out of the field decoding: the shape check looked at its header size but not
    // at its record size, so its records are shown by size below.
    if (d->tagrelay && n > 0) {
      if (e.type == TAGRELAY_STATION_TABLE_TYPE) {
        decode_station(d, r, record.data());
      } else {
        decode_item(d, r, record.data());
      }
    } else if (e.record_size == OBJECT_RECORD_SIZE) {
      // The record size alone picks this form; other content of the same size would show as key,
      // dims and reference too.
      const ObjectRecord o = object_record_decode(record.data());
      print(d->out, "  record %u: key \"%s\" dims \"%s\" tag_ref %u:%u\n", r, shown(o.key).c_str(),
            shown(o.dims).c_str(), o.tag_ref.table, o.tag_ref.index);
    } else {
      print(d->out, "  record %u\n", r);
      hex_lines(d->out, record);
    }
  }
  return 0;
}

}  // namespace

const char* ct_result_words(int code) {
  switch (code) {
    case CT_OK:
      return "no fault";
    case CT_OPEN_FAILED:
      return "cannot open the file";
    case CT_CLOSE_FAILED:
      return "closing the file failed";
    case CT_NOT_OPEN:
      return "the file is not open";
    case CT_SEEK_FAILED:
      return "cannot position in the file";
    case CT_SHORT_READ:
      return "the file ends before the data it describes (short read)";
    case CT_BAD_MAGIC:
      return "not a configuration table file (no CT magic)";
    case CT_MISSING_ARGUMENT:
      return "an argument is missing";
    case CT_NO_SUCH_TABLE:
      return "no such table, or the table has no data";
    case CT_NO_SUCH_RECORD:
      return "record beyond the table's record count";
    default:
      return "unknown fault";
  }
}

int ctdump(const std::string& path, std::string* out, std::string* error) {
  Dump d;
  d.path = path;
  d.out = out;
  d.error = error;

  // 1. The reader takes at most 127 characters of resolved path; a longer one would be cut and
  //    could name another file.
  char resolved[PATH_RESOLVE_SIZE] = {};
  // A result that fills the buffer is refused, since it looks the same as one that was cut.
  path_resolve(resolved, "", path.c_str());
  if (std::strlen(resolved) >= PATH_RESOLVE_SIZE - 1) {
    *error = "ctdump: " + path + ": path too long for the reader (127 characters at most)\n";
    return 1;
  }

  // 2. File header.
  int rc = ct_open(&d.file, "", path.c_str());
  if (rc != CT_OK) return fail(&d, "", rc);
  out->append("file " + path + "\n");
  print(out, "header: magic 0x%04x \"CT\", reserved 0x%04x, %u table%s\n", d.file.magic,
        d.file.reserved, d.file.table_count, d.file.table_count == 1 ? "" : "s");

  // 3. Index.
  print(out, "\nindex:\n  %5s  %5s  %-12s  %10s  %6s  %6s  %6s\n", "table", "type", "name",
        "offset", "header", "record", "count");
  // Kept because the shape check needs the whole index, and its answer must be settled before the
  // first table is printed.
  std::vector<CtIndexEntry> entries;
  for (uint32_t n = 0; n < d.file.table_count; ++n) {
    rc = ct_read_index(&d.file, static_cast<uint16_t>(n));
    if (rc != CT_OK) return fail(&d, "index entry " + std::to_string(n) + ": ", rc);
    print_entry(&d, static_cast<uint16_t>(n));
    entries.push_back(d.file.entry);
  }
  d.tagrelay = is_tagrelay_file(entries);
  if (d.tagrelay)
    out->append("\nthe task's configuration file: tables decoded by field (- = not configured)\n");

  // 4. Tables.
  for (uint32_t n = 0; n < d.file.table_count; ++n) {
    if (dump_table(&d, static_cast<uint16_t>(n)) != 0) return 1;
  }
  // A failed close makes the dump return 1 although the text is complete.
  rc = ct_close(&d.file);
  if (rc != CT_OK) return fail(&d, "", rc);
  return 0;
}

}  // namespace sb
