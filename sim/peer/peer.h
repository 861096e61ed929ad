// A simulated I/O server: the other side of the task's mailbox exchange, written from the
// message layout alone. It shares no code with exchange/ or convert/, so that an end-to-end run
// checks the task against an independent reading of the layout.
//
// A peer is a task registered in the kernel stand-in, on a thread of its own. It owns one
// mailbox (the stations' dest_mailbox) and a device memory (peer_memory.h). It answers into
// `reply_mailbox` (the task's own mailbox), with the request's station mailbox reference and
// request node:
//   QUERY          QUERY_REPLY: header = its geometry (format 3, swap, lsb_first, flag10,
//                  bit_origin1, size class; count, start), payload = the name that the query
//                  carried (within the bytes received), length 8 + that name's length
//   READ_REQUEST   READ_REPLY: header = its geometry, payload = the whole device memory
//   WRITE_REQUEST  stored at the header's start, then WRITE_REPLY (length 8): a typed value
//                  when block_format is clear and the descriptor is not NO_DESCRIPTOR, element
//                  format otherwise (peer_memory.h); nothing stored and WRITE_ERROR 70 when any
//                  element lies outside the block, 71 when the payload lacks bytes its count
//                  needs
//   forced write of a served station's mailbox tag (a read on the task's own node):
//                  READ_REPLY for that station
// Anything else, and messages shorter than the 8-byte header, are taken out and not answered.
// A request naming `operator_mailbox` as its station (the operator's tool) is answered into that
// mailbox.
// Unasked, it sends RECEIVE (the whole memory) to its receiving stations every `receive_ms`
// and, with `receive_on_change`, after a tick or a write that changed the memory.
//
// Faults (PeerFault) change what leaves: an error reply with a number (request type + 9, a
// RECEIVE becomes RECEIVE_ERROR), a delay, a drop, a duplicate, a truncated block, the wrong
// mailbox (the peer's own instead of the station's), a byte-swapped header with the swapped bit
// set; RESIZE changes the element size at once and tells every station by a new QUERY_REPLY;
// MAILBOX_FULL stalls the peer (it takes nothing) with its mailbox limited; ANNOUNCE sends every
// station an unasked QUERY_REPLY with the same geometry at once; FLOOD sends `number` messages a
// second into the task's mailbox that no station can take (its scope picks the kind: a RECEIVE
// naming the peer's own mailbox, a QUERY for a name no table holds, a READ_REQUEST or a
// WRITE_REQUEST). Each fault applies to the requests of its scope, `times` replies (FLOOD:
// messages; 0: until peer_clear_faults).
//
// A peer on another node may name its stations by references of its own (`reference`: station
// k of the peer is named {table, index + k} in everything it sends), as a peer whose mailbox
// references mean nothing on the task's node does; the task learns them from its QUERY_REPLY.
//
// For the host's measures: the second and later copies of a duplicated reply carry
// PEER_COPY_MARK in the envelope's reserved_b (a word the task never reads), and an observer
// (peer_set_observer) is told of every read signal the peer takes up (several signals before
// one look are one read) and of every answer to a read that a fault keeps from its station
// (dropped, or naming another mailbox).
//
// Locking: every peer's state is guarded by one lock, taken by peer_serve, peer_tick,
// peer_add_fault, peer_clear_faults and peer_snapshot, so that the host's timeline and view
// may act on running peers. peer_answer takes no lock (for tests of single answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "sim/peer/peer_memory.h"

namespace sb::sim {

// Message types as they travel (bits 0-3 of the envelope's type word).
inline constexpr uint16_t PEER_QUERY = 0, PEER_QUERY_REPLY = 1, PEER_READ_REQUEST = 2,
                          PEER_READ_REPLY = 3, PEER_WRITE_REQUEST = 4, PEER_WRITE_REPLY = 5,
                          PEER_RECEIVE = 7, PEER_QUERY_ERROR = 9, PEER_READ_ERROR = 11,
                          PEER_WRITE_ERROR = 13, PEER_RECEIVE_ERROR = 15;
inline constexpr uint16_t PEER_NO_DESCRIPTOR = 0x0C00;
inline constexpr uint16_t PEER_TYPE_SWAPPED = 0x0040;  // envelope type word: header swapped
inline constexpr uint16_t PEER_BLOCK_FORMAT = 0x0010;  // header flags: element format
inline constexpr uint16_t PEER_ERROR_OUTSIDE = 70;     // a write not wholly within the block
inline constexpr uint16_t PEER_ERROR_SHORT = 71;       // a block write short of its count's bytes
inline constexpr std::size_t PEER_MESSAGE_MAX = 4120;
inline constexpr std::size_t PEER_HEADER = 8;
// How often a peer looks at its mailbox, unless its description says otherwise.
inline constexpr int PEER_SCAN_MS_DEFAULT = 5;
inline constexpr uint32_t PEER_MAILBOX_LIMIT_DEFAULT = 1000;  // the kernel's own default
inline constexpr uint16_t PEER_COPY_MARK = 0xFFFE;  // reserved_b of a duplicated reply's copies
// The name a flooding QUERY asks for: no object table holds it.
inline constexpr char PEER_FLOOD_NAME[] = "NO_SUCH_STATION";
// Most flood messages one scan sends, so that a late scan catches up without a burst.
inline constexpr uint32_t PEER_FLOOD_BURST = 200;

enum class PeerFaultKind {
  ERROR, DELAY, DROP, DUPLICATE, TRUNCATE, WRONG_MAILBOX, SWAP_HEADER, RESIZE, MAILBOX_FULL,
  ANNOUNCE, FLOOD
};
enum class PeerScope { ANY, QUERY, READ, WRITE };

struct PeerFault {
  PeerFaultKind kind = PeerFaultKind::ERROR;
  PeerScope scope = PeerScope::ANY;
  uint32_t number = 0;  // error number, ms, element size, payload bytes kept, mailbox limit
  uint32_t times = 0;   // left; 0: until cleared (MAILBOX_FULL: scans stalled)
};

struct PeerConfig {
  std::string task_name;  // the kernel task name of the peer
  TagRef mailbox{};       // where requests arrive
  TagRef reply_mailbox{};  // where answers go: the task's own mailbox
  // Requests whose envelope names this mailbox as the station (mvtag peer) are answered into
  // it instead; {0xFFFF, 0xFFFF}: none.
  TagRef operator_mailbox{0xFFFF, 0xFFFF};
  // The stations served (reads on the own node, RESIZE announcements) and their names.
  std::vector<TagRef> stations;
  std::vector<std::string> station_names;
  std::vector<TagRef> receive_to;  // stations sent RECEIVE data (empty: none)
  uint8_t node = 0;
  bool has_reference = false;  // stations named by `reference` (+ k) instead of their mailbox
  TagRef reference{};
  PeerGeometry geometry;
  bool flag10 = false;
  int scan_ms = PEER_SCAN_MS_DEFAULT;  // a device's scan cycle between looks at the mailbox
  int receive_ms = 0;
  bool receive_on_change = false;
  std::vector<PeerValue> values;  // none: every element counts up by 1 per tick
  std::vector<PeerFault> faults;  // active from the start
};

// What a peer did for one station, for the host's view.
struct PeerStationStats {
  TagRef station{};
  uint32_t reads = 0, writes = 0, receives = 0, errors = 0;
  std::chrono::steady_clock::time_point last_request{};  // the last request taken
};

struct PeerStats {
  uint32_t answered = 0, dropped = 0, ticks = 0, faulted = 0;
  uint32_t flooded = 0, flood_refused = 0;  // flood messages sent, and refused by the kernel
  std::vector<PeerStationStats> stations;
};

// A reply waiting for its time (DELAY).
struct PeerOutgoing {
  std::chrono::steady_clock::time_point due;
  MailboxEnvelope envelope;
  std::vector<unsigned char> data;
};

struct Peer {
  PeerConfig config;
  int16_t task_id = -1;
  std::vector<unsigned char> memory;
  std::vector<unsigned char> last_received;  // memory as last sent in RECEIVE
  std::vector<PeerOutgoing> delayed;
  PeerStats stats;
  int tick_ms = 250;
  std::chrono::steady_clock::time_point started{}, next_tick{}, next_receive{}, next_flood{};
  bool receive_due_on_change = false;
};

// A peer with its memory initialised (every value written once); not registered.
void peer_init(Peer* peer, const PeerConfig& config);

// The header_flags word of the peer's replies.
uint16_t peer_header_flags(const Peer& peer);

// The answer to one message (envelope as taken, `data` its `length` bytes), without faults.
// 1 with the reply in *reply and *reply_data (the envelope's data pointer left null), 0 when
// the message gets no answer. A WRITE_REQUEST stores its value first.
int peer_answer(Peer* peer, const MailboxEnvelope& request, const unsigned char* data,
                std::size_t length, MailboxEnvelope* reply, std::vector<unsigned char>* reply_data);

// The READ_REPLY (or, `type` PEER_RECEIVE, the RECEIVE) for a station's mailbox reference.
void peer_block_message(const Peer& peer, TagRef station, uint16_t type, MailboxEnvelope* reply,
                        std::vector<unsigned char>* reply_data);

// The unasked QUERY_REPLY that tells station `index` the peer's geometry.
void peer_query_reply(const Peer& peer, std::size_t index, MailboxEnvelope* reply,
                      std::vector<unsigned char>* reply_data);

// Applies the active faults of `scope` to one reply: the messages to send now and the ones to
// send later (appended to peer->delayed). Counts down the faults used.
std::vector<PeerOutgoing> peer_apply_faults(Peer* peer, PeerScope scope,
                                            const MailboxEnvelope& reply,
                                            std::vector<unsigned char> data);

// The reference by which the peer names station `station` (its own mailbox reference unless
// the peer has references of its own).
TagRef peer_station_name(const Peer& peer, TagRef station);

// Told of a read signal of `station` taken up (SIGNAL), or of an answer to a read of it that a
// fault keeps from it (LOST). Called with the peers' lock held; it must not call the peers.
// Null: nobody is told.
enum class PeerEvent { SIGNAL, LOST };
using PeerObserver = void (*)(PeerEvent event, TagRef station, void* context);
void peer_set_observer(PeerObserver observer, void* context);

// Registers the peer in the kernel stand-in. 0, or -1.
int peer_register(Peer* peer);

// One tick of the device at `now`, if due (generators move). Takes the lock.
void peer_tick(Peer* peer, std::chrono::steady_clock::time_point now);

// Serves everything waiting: messages in its mailbox, forced writes of station mailboxes,
// delayed replies that are due, RECEIVE data that is due. The number of messages sent, or -1
// when a kernel call failed. Takes the lock.
int peer_serve(Peer* peer);

// Adds a fault now (RESIZE acts at once). Takes the lock.
void peer_add_fault(Peer* peer, const PeerFault& fault);
// Ends every fault of the peer (a full mailbox gets the default limit again). Takes the lock.
void peer_clear_faults(Peer* peer);
// A copy of the peer's counters. Takes the lock.
PeerStats peer_snapshot(const Peer& peer);

// Runs registered peers on threads of their own (serve every scan_ms, tick every `tick_ms`)
// until peers_stop. The peers must outlive the threads.
void peers_start(std::vector<Peer>* peers, int tick_ms);
void peers_stop();

}  // namespace sb::sim
