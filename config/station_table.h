// The process-wide runtime records: the StationTable, the ImxLink and the shared message
// buffer, in one record that tests can reset. Also how records are obtained and grown (every
// request goes through the memory seam, so each NOMEMORY path can be driven) and the lookups.
//
// Records are obtained at loading and kept for the whole run; only reset_records releases
// them. Station, StationBlock and BlockItem text records never move once obtained. Rows of the
// table and the item arrays of a block do move when they grow: hold a Station* or a row index,
// never a StationRow* or an item pointer across a growth.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Results of the operations below.
inline constexpr int RECORDS_OK = 0;
inline constexpr int RECORDS_EXISTS = 1;    // the record already has what was asked for
inline constexpr int RECORDS_NOMEMORY = 2;  // memory was not available; nothing changed

struct RuntimeRecords {
  StationTable stations;
  ImxLink link;
  unsigned char* message_buffer;  // MESSAGE_BUFFER_SIZE bytes once obtained, else null
};
extern RuntimeRecords g_records;

// Releases every record reachable from g_records (stations, their blocks, item arrays and
// texts, the table, the message buffer) and zeroes it (tests).
void reset_records();

// Obtains the zero-filled shared message buffer into g_records. RECORDS_EXISTS when there is
// one already (it is kept).
int obtain_message_buffer();

// A zero-filled StationBlock with addr_min ADDR_MIN_NONE, or null when memory is not available.
// It belongs to the caller until a station added with station_table_add points to it.
StationBlock* obtain_station_block();

// Adds a station: a copy of `image` in a record of its own, in a new row whose mailbox is
// `mailbox`, peer_mailbox PEER_UNKNOWN twice and peer_node the link's own_node. The copy's
// index becomes the row number. The first call creates entry 0 before it: an all-zero Station
// with mailbox and peer_mailbox = the link's own_mailbox and peer_node 0, so the first station
// has index 1. The station's block (if any) is owned by the table from here on.
// Gives the stored Station, or null when memory was not available (the table then holds no
// part of the new station; entry 0 may have been created).
Station* station_table_add(const Station& image, TagRef mailbox);

// Grows the block's parallel item arrays (item_tags, values, value_offsets, items) to `count`
// items, keeping the existing items and zero-filling the added part; the first call creates
// them. RECORDS_EXISTS when `count` is not above item_count; RECORDS_NOMEMORY leaves the block
// exactly as it was.
int station_block_grow_items(StationBlock* block, uint32_t count);

// Gives a TAG_MESSAGE item its zero-filled text buffer of capacity + 1 bytes and sets
// text_capacity. RECORDS_EXISTS when the item has a text buffer already.
int block_item_obtain_text(BlockItem* item, uint16_t capacity);

// The first row, from entry 0 upwards, whose mailbox equals the reference in both words; null
// when none does.
Station* find_station_by_mailbox(TagRef mailbox);

// Row `index` of the table, or null when there is no such row.
StationRow* station_row(int32_t index);
Station* station_by_index(int32_t index);

// Callback user words. The change dispatcher keeps 32 bits per registration, narrower than a
// host address, so registrations name records by position: a station by its row index, an item
// by its station's row index (high 16 bits) and its position in the block (low 16 bits).
// The decoders give null for a word that names no station or item.
uint32_t station_user_word(const Station* station);
Station* station_of_user_word(uint32_t user);
// Requires station->index <= 0xFFFF and item < 0x10000 (loading refuses larger stations).
uint32_t item_user_word(const Station* station, uint32_t item);
BlockItem* item_of_user_word(uint32_t user);

// True once the station's peer has answered: its row's peer_mailbox is not PEER_UNKNOWN in
// both words. False for a station without a row.
bool peer_known(const Station* station);

}  // namespace sb
