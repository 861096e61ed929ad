// Incoming messages: the mailbox pass that runs when own_mailbox changes, and the message
// handler of every configured station.
//
// The pass examines the messages present when it starts, from held_count on, at most
// PASS_MESSAGE_LIMIT of them, whose envelopes it looks at in one call; each by position with a
// copy of its envelope in a scratch record (a Station with every field zero, whose
// dest_mailbox is the null reference): queries are answered (accept_flags bit 0) or refused
// with 59, query replies go to handle_query_reply (link.h), requests not served (bits 1, 2) are
// refused with 59, types 8, 10, 12, 14 are removed (50), and every other message is handed to
// its station's on_message. A message that no configured station handles (no station, or
// entry 0) is removed (an error reply 62 for a request). A message removed without a station
// to take it is counted and posted, paced ("IMX_REFUSED"), and the pass goes on. Error replies
// go back with the envelope as received.
//
// The station handler takes its message into the shared buffer and acts on it at once: the
// element format of a stored block is the header of that message, which the next message
// overwrites. The walk of a block reads straight down: pass -> station handler -> store ->
// conversion plan -> one kernel write.
#pragma once

#include <cstdint>

#include "config/records.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Change callback on own_mailbox; both arguments are ignored. 0, or the kernel's code of the
// failure that ends the pass: the look at the mailbox, or a step that failed before its
// message left (the message stays for the next pass). A pass that finds only held messages
// pauses 10 ms and gives 0. Whatever a pass leaves (a failure, messages beyond its share, a
// sync release that moved the messages it saw) waits for the next pass, which it asks for by
// marking own_mailbox changed.
int on_mailbox_change(uint32_t user, TaskValue value);

// The Station that the message in the record belongs to, or null: from the own node the first
// row whose mailbox is the record's; from another node the first row whose peer_node is that
// node and whose peer_mailbox is the record's, whose own mailbox then replaces the record's.
// Entry 0 matches own_mailbox from the own node.
Station* find_station(Station* record);

// The on_message callback of every configured station: holds the kinds whose sync tag is set
// in the mailbox, takes the message (a failed take posts "IMX_RECV"; a message refused as too
// short or too long also completes its transfer with that number), then by type stores data,
// reports completions and errors, adapts the block after a query reply and starts the requests
// that follow. After the take the envelope's mailbox is the station's own again. Result 0.
int handle_station_message(Station* station);

}  // namespace sb
