// The task's mailbox link and the start-up query of every station: opening the link, registering
// stations in the StationTable, sending each station's QUERY, and both ends of the query
// exchange (answering a peer's QUERY, learning the peer from its QUERY_REPLY).
//
// Names in a QUERY or QUERY_REPLY are outside input: they are read only within the bytes
// received and within a station name's field, and terminated there.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Fills the ImxLink and clears stale messages from own_mailbox (queries stay). Result 0, 2 or
// a kernel code.
int open_link(int16_t task_id, TagRef own_mailbox, uint8_t own_node, uint16_t accept_flags);

// Adds a station built from `image` to the StationTable after checking its name against its
// mailbox in the object table. The stored Station, or null.
Station* register_station(const Station& image);

// Sends the station's QUERY. Result 0 or an error.
int send_query(Station* station);

// Answers the QUERY at the record's mailbox position. Result 0 or an error.
int answer_query(Station* record);

// Takes in the QUERY_REPLY at the record's position and hands it to its station. Result 0 or
// an error.
int handle_query_reply(Station* record);

}  // namespace sb
