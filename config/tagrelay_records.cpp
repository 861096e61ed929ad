/*
 * Turns fixed-size byte arrays into plain structs by reading at fixed offsets. Two helpers do the
 * shared work: one joins two 16-bit words into a tag reference, the other makes a bounded text
 * copy. The decoders keep no state and do not depend on each other, so they can be called in any
 * order.
 */
#include "config/tagrelay_records.h"

#include <cstring>

#include "platform/bytes/endian.h"

namespace sb {
namespace {

TagRef tag_ref_at(const unsigned char* p) { return TagRef{get_le16(p), get_le16(p + 2)}; }

// A fixed-width field into a text of at most out_size - 1 characters, ending at the field's
// first NUL.
void text_at(const unsigned char* p, std::size_t width, char* out, std::size_t out_size) {
  std::size_t n = 0;
  // One place is kept for the terminator: a full 50-byte field gives 49 characters in a 50-byte
  // buffer, but all 50 in a 51-byte one.
  while (n < width && n + 1 < out_size && p[n] != 0) {
    out[n] = static_cast<char>(p[n]);
    ++n;
  }
  // Clears the whole tail, so bytes after the field's NUL never reach the struct.
  std::memset(out + n, 0, out_size - n);
}

}  // namespace

TaskTableHeader decode_task_table_header(const unsigned char (&bytes)[TASK_TABLE_HEADER_SIZE]) {
  return TaskTableHeader{tag_ref_at(bytes), get_le16(bytes + 12)};
}

StationTableHeader decode_station_table_header(
    const unsigned char (&bytes)[STATION_TABLE_HEADER_SIZE]) {
  return StationTableHeader{tag_ref_at(bytes), get_le16(bytes + 4)};
}

ItemTableHeader decode_item_table_header(const unsigned char (&bytes)[ITEM_TABLE_HEADER_SIZE]) {
  return ItemTableHeader{tag_ref_at(bytes + 4)};
}

StationRecord decode_station_record(const unsigned char (&bytes)[STATION_RECORD_SIZE]) {
  StationRecord r{};
  r.mailbox = tag_ref_at(bytes);
  text_at(bytes + 4, 50, r.name, sizeof r.name);
  r.read_trigger = tag_ref_at(bytes + 54);
  r.write_trigger = tag_ref_at(bytes + 58);
  r.read_enabled = get_le16(bytes + 62);
  r.write_mode = get_le16(bytes + 64);
  r.write_enabled = get_le16(bytes + 66);
  r.rcv_enabled = get_le16(bytes + 68);
  r.addressing = get_le16(bytes + 70);
  // The order here is the record's layout: entry i is read at 72 + 4 * i, so read_hold (entry 4)
  // comes from 88 and rcv_sync (entry 9) from 108, ending at the record's 112 bytes. Reordering
  // the list would silently swap tags.
  TagRef* const control[] = {&r.status_tag, &r.read_ready, &r.write_ready, &r.rcv_ready,
                             &r.read_hold,  &r.write_hold, &r.rcv_hold,    &r.read_sync,
                             &r.write_sync, &r.rcv_sync};
  std::size_t offset = 72;
  for (TagRef* field : control) {
    *field = tag_ref_at(bytes + offset);
    offset += 4;
  }
  return r;
}

ItemRecord decode_item_record(const unsigned char (&bytes)[ITEM_RECORD_SIZE]) {
  ItemRecord r{};
  r.tag = tag_ref_at(bytes);
  // Both item buffers are one byte larger than their fields, so a full-width text is kept whole,
  // unlike the station name.
  text_at(bytes + 4, ITEM_TAG_NAME_WIDTH, r.tag_name, sizeof r.tag_name);
  text_at(bytes + 54, ITEM_DIMS_WIDTH, r.dims, sizeof r.dims);
  r.address = get_le16(bytes + 72);
  r.bit_or_length = get_le16(bytes + 74);
  r.count = get_le16(bytes + 76);
  r.conversion = get_le16(bytes + 78);
  return r;
}

}  // namespace sb
