// The task's mailbox link and the start-up query of every station: opening the link, registering
// stations in the StationTable, sending each station's QUERY, and both ends of the query
// exchange (answering a peer's QUERY, learning the peer from its QUERY_REPLY).
//
// Names in a QUERY or QUERY_REPLY are outside input: a name is the payload's characters up to
// a NUL or the last byte received (the header's count is not trusted for it); one longer than
// a station name's 49 characters counts as not in the object table (61). A query or reply for
// the task's own mailbox (entry 0) counts as one for no station (62). Temporary blocks are
// released, and the record's data, capacity and length cleared, on every path.
#pragma once

#include <cstdint>

#include "config/records.h"

namespace sb {

// Fills the ImxLink and clears stale messages from own_mailbox (queries stay). Result 0, 2 or
// a kernel code.
int open_link(int16_t task_id, TagRef own_mailbox, uint8_t own_node, uint16_t accept_flags);

// Adds a station built from `image` to the StationTable after checking that its name leads to
// its mailbox (image.envelope.mailbox) in the object table. The stored Station (index = its row;
// the first station gets 1, after entry 0), or null: the name check failed (then no row is
// added and the image's block stays the caller's) or memory ran out.
Station* register_station(const Station& image);

// Sends the station's QUERY. Result 0 or an error.
int send_query(Station* station);

// Answers the QUERY at the record's mailbox position (as peeked) with the station's QUERY_REPLY
// to its dest_mailbox, learning the peer. 0, 2, a failure of the take, 61 or 62 after the error
// reply (or that reply's failure), or the send's result.
int answer_query(Station* record);

// Takes in the QUERY_REPLY at the record's position (as peeked), learns the peer and its
// geometry, and hands the station a copy of the header in the shared buffer (origin 2, length
// 8) through its on_message. 0, 2, a failure of the take, 61 or 62 (the reply is only removed).
int handle_query_reply(Station* record);

}  // namespace sb
