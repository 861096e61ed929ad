/*
 * Turns plain specs into the byte images of the configuration tables, and maps conversion names to
 * codes and back. Each table builder fills a zeroed header, then appends one fixed-size record per
 * spec in the caller's order. The record builders start from zeroed bytes too, so whatever they
 * don't write stays 0. Offsets here are the file layout itself: moving one changes what a reader
 * finds.
 */
#include "tools/tagrelay_tables.h"

#include <cctype>
#include <iterator>

#include "config/conversion_code.h"

namespace sb {

namespace {
// Position gives the code: entry c - 1 names code c, so BIT is 1 and TIM9 is 31. The assertion
// below catches a missing or extra name but not two in the wrong order. Names must stay upper
// case, since the lookup raises only its input.
constexpr const char* CONVERSION_NAMES[] = {
    "BIT",    "BYTE_LO", "BYTE_HI",  "WORD",   "LONG",     "REAL64",       "TEXT",    "REAL32",
    "EMREAL", "BCD4",    "SBYTE",    "DECADE", "WORD14",   "SIGNED_FIELD", "LONG_WS", "REAL32_WS",
    "FIX14",  "BCD2",    "BCD4_ALT", "BCD8",   "SECS1970", "TIM0",         "TIM1",    "TIM2",
    "TIM3",   "TIM4",    "TIM5",     "TIM6",   "TIM7",     "TIM8",         "TIM9"};
static_assert(std::size(CONVERSION_NAMES) == LAST_CONVERSION);
}  // namespace

uint16_t conversion_by_name(const std::string& name) {
  // In any case: "real32" is REAL32.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (uint16_t c = FIRST_CONVERSION; c <= LAST_CONVERSION; ++c) {
    if (upper == CONVERSION_NAMES[c - 1]) return c;
  }
  return 0;
}

const char* conversion_name(uint16_t code) {
  // The range check must come first, as code 0 would index before the array.
  return conversion_code_valid(code) ? CONVERSION_NAMES[code - 1] : "?";
}

CtTable tagrelay_task_table(TagRef own_mailbox, uint16_t accept_flags) {
  CtTable table;
  table.name = "TASK";
  table.header.assign(16, 0);
  put_tag_ref(&table.header, 0, own_mailbox);
  put_word(&table.header, 12, accept_flags);
  return table;
}

Bytes tagrelay_station_record(const StationSpec& s) {
  Bytes r(TAGRELAY_STATION_RECORD_SIZE, 0);
  put_tag_ref(&r, 0, s.mailbox);
  put_text(&r, 4, 50, s.name);
  put_tag_ref(&r, 54, s.read_trigger);
  put_tag_ref(&r, 58, s.write_trigger);
  put_word(&r, 62, s.read_enabled);
  put_word(&r, 64, s.write_mode);
  put_word(&r, 66, s.write_enabled);
  put_word(&r, 68, s.rcv_enabled);
  put_word(&r, 70, s.addressing);
  // The order is the layout: entry i lands at 72 + 4 * i, so read_ready is at 76 and rcv_sync at
  // 108, ending the 112-byte record exactly.
  const TagRef control[] = {s.status_tag, s.read_ready, s.write_ready, s.rcv_ready,  s.read_hold,
                            s.write_hold, s.rcv_hold,   s.read_sync,   s.write_sync, s.rcv_sync};
  for (std::size_t i = 0; i < std::size(control); ++i) put_tag_ref(&r, 72 + 4 * i, control[i]);
  return r;
}

CtTable tagrelay_station_table(TagRef dest_mailbox, uint16_t max_queued,
                               const std::vector<StationSpec>& stations) {
  CtTable table;
  table.type = TAGRELAY_STATION_TABLE_TYPE;
  table.name = "STATIONS";
  table.header.assign(8, 0);
  put_tag_ref(&table.header, 0, dest_mailbox);
  put_word(&table.header, 4, max_queued);
  table.record_size = TAGRELAY_STATION_RECORD_SIZE;
  for (const StationSpec& s : stations) table.records.push_back(tagrelay_station_record(s));
  return table;
}

Bytes tagrelay_item_record(const ItemSpec& item) {
  Bytes r(TAGRELAY_ITEM_RECORD_SIZE, 0);
  put_tag_ref(&r, 0, item.tag);
  put_text(&r, 4, 50, item.tag_name);
  // The fields abut: tag_name fills 4..53, dims 54..71, and address follows at 72.
  put_text(&r, 54, 18, item.dims);
  put_word(&r, 72, item.address);
  put_word(&r, 74, item.bit_or_length);
  put_word(&r, 76, item.count);
  put_word(&r, 78, item.conversion);
  return r;
}

CtTable tagrelay_item_table(TagRef station_mailbox, const std::vector<ItemSpec>& items,
                            uint16_t type) {
  CtTable table;
  table.type = type;
  table.name = "ITEMS";
  table.header.assign(8, 0);
  // Unlike the station table's header, the mailbox sits at offset 4 here; the first four bytes
  // stay 0.
  put_tag_ref(&table.header, 4, station_mailbox);
  table.record_size = TAGRELAY_ITEM_RECORD_SIZE;
  for (const ItemSpec& item : items) table.records.push_back(tagrelay_item_record(item));
  return table;
}

}  // namespace sb
