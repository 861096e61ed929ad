// The task's own tables in its configuration table file, decoded from their bytes: the task
// table header, station table headers and 112-byte station records, item table headers and
// 80-byte item records. Every number is little-endian; a TagRef is its table word, then its
// index word.
//
// Each decoder takes exactly its layout's bytes (an array reference, so the size is checked
// where the bytes are read) and never fails: every byte pattern decodes. Text fields are cut at
// their width and always terminated. Nothing is interpreted beyond the fields named here; the
// bytes the layout leaves uninterpreted are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Table types by the index entry's `type`: 1 a station table, anything else an item table.
inline constexpr uint16_t STATION_TABLE_TYPE = 1;

inline constexpr std::size_t TASK_TABLE_HEADER_SIZE = 16;
inline constexpr std::size_t STATION_TABLE_HEADER_SIZE = 8;
inline constexpr std::size_t ITEM_TABLE_HEADER_SIZE = 8;
inline constexpr std::size_t STATION_RECORD_SIZE = 112;
inline constexpr std::size_t ITEM_RECORD_SIZE = 80;

inline constexpr std::size_t ITEM_TAG_NAME_WIDTH = 50;
inline constexpr std::size_t ITEM_DIMS_WIDTH = 18;

// Table 0. Offset 0 own_mailbox, 12 accept_flags; bytes 4..11, 14, 15 not interpreted.
struct TaskTableHeader {
  TagRef own_mailbox;
  uint16_t accept_flags;
};
TaskTableHeader decode_task_table_header(const unsigned char (&bytes)[TASK_TABLE_HEADER_SIZE]);

// Offset 0 dest_mailbox, 4 max_queued.
struct StationTableHeader {
  TagRef dest_mailbox;
  uint16_t max_queued;
};
StationTableHeader decode_station_table_header(
    const unsigned char (&bytes)[STATION_TABLE_HEADER_SIZE]);

// Bytes 0..3 not interpreted, offset 4 the mailbox of the items' station.
struct ItemTableHeader {
  TagRef station_mailbox;
};
ItemTableHeader decode_item_table_header(const unsigned char (&bytes)[ITEM_TABLE_HEADER_SIZE]);

// Field offsets: mailbox 0, name 4 (char[50]), read_trigger 54, write_trigger 58, read_enabled
// 62, write_mode 64, write_enabled 66, rcv_enabled 68, addressing 70, then status_tag 72 and
// the nine ready, hold and sync tags at 76..108, four bytes apart, in the order below.
struct StationRecord {
  TagRef mailbox;
  char name[STATION_NAME_SIZE];  // the 50-byte field cut at 49 characters, terminated
  TagRef read_trigger;
  TagRef write_trigger;
  uint16_t read_enabled;
  uint16_t write_mode;
  uint16_t write_enabled;
  uint16_t rcv_enabled;
  uint16_t addressing;
  TagRef status_tag;
  TagRef read_ready, write_ready, rcv_ready;
  TagRef read_hold, write_hold, rcv_hold;
  TagRef read_sync, write_sync, rcv_sync;
};
StationRecord decode_station_record(const unsigned char (&bytes)[STATION_RECORD_SIZE]);

// Field offsets: tag 0, tag_name 4 (char[50]), dims 54 (char[18]), address 72, bit_or_length
// 74, count 76, conversion 78.
struct ItemRecord {
  TagRef tag;                            // the tag, or the first element of an array run
  char tag_name[ITEM_TAG_NAME_WIDTH + 1];  // with its subscript for an array element
  char dims[ITEM_DIMS_WIDTH + 1];          // "10,4"; empty for a tag that is not an array
  uint16_t address;
  uint16_t bit_or_length;
  uint16_t count;
  uint16_t conversion;
};
ItemRecord decode_item_record(const unsigned char (&bytes)[ITEM_RECORD_SIZE]);

}  // namespace sb
