// Builders for the tables of the task's own configuration file ("{MVDOMAIN}/ct/tagrelay.ct"):
// table 0 the task table, then station tables (type 1) each followed by the item tables
// of its stations (any other type). For tests, demos and the simulation host.
//
// Every field is written at its offset in the file's little-endian layout; texts are cut at
// their width and NUL-padded. ct_build of the returned tables gives the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "tools/ct_writer.h"

namespace sb {

inline constexpr uint16_t TAGRELAY_STATION_TABLE_TYPE = 1;
inline constexpr uint16_t TAGRELAY_ITEM_TABLE_TYPE = 2;  // any type but 1 is an item table
inline constexpr uint16_t TAGRELAY_STATION_RECORD_SIZE = 112;
inline constexpr uint16_t TAGRELAY_ITEM_RECORD_SIZE = 80;

// Conversion code by its name as config/conversion_code.h spells it ("BIT" .. "TIM9"), in any
// case ("real32_ws"), or 0;
// and the name of a code ("?" outside 1..31).
uint16_t conversion_by_name(const std::string& name);
const char* conversion_name(uint16_t code);

// Task table: a 16-byte header, no records.
CtTable tagrelay_task_table(TagRef own_mailbox, uint16_t accept_flags);

struct StationSpec {
  TagRef mailbox{};
  std::string name;  // char[50]
  TagRef read_trigger{}, write_trigger{};
  uint16_t read_enabled = 0, write_mode = 0, write_enabled = 0, rcv_enabled = 0, addressing = 0;
  TagRef status_tag{}, read_ready{}, write_ready{}, rcv_ready{};
  TagRef read_hold{}, write_hold{}, rcv_hold{};
  TagRef read_sync{}, write_sync{}, rcv_sync{};
};
Bytes tagrelay_station_record(const StationSpec& station);

// Station table: an 8-byte header (destination mailbox, most queued messages), then records.
CtTable tagrelay_station_table(TagRef dest_mailbox, uint16_t max_queued,
                               const std::vector<StationSpec>& stations);

struct ItemSpec {
  TagRef tag{};
  std::string tag_name;  // char[50], with its subscript for an array element
  std::string dims;      // char[18], "10,4"; empty for a tag that is not an array
  uint16_t address = 0, bit_or_length = 0, count = 1, conversion = 1;
};
Bytes tagrelay_item_record(const ItemSpec& item);

// Item table: an 8-byte header naming the station's mailbox at offset 4, then records.
CtTable tagrelay_item_table(TagRef station_mailbox, const std::vector<ItemSpec>& items,
                            uint16_t type = TAGRELAY_ITEM_TABLE_TYPE);

}  // namespace sb
