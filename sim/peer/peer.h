// A minimal simulated peer: the other side of the task's mailbox exchange, written from the
// message layout alone. It shares no code with exchange/ or convert/, so that an end-to-end run
// checks the task against an independent reading of the layout.
//
// A peer is a task registered in the kernel stand-in, on a thread of its own. It owns one
// mailbox (the stations' dest_mailbox) and a block of device memory: `count` elements of
// `element_size` bytes from address `start` (element size 0: bit-addressed, count bits held in
// count / 8 + 1 bytes, the length rule's size). It answers into `reply_mailbox` (the task's
// own mailbox), with the request's station mailbox reference and request node:
//   QUERY          QUERY_REPLY: header = its geometry (format 3, swap, lsb_first, flag10,
//                  bit_origin1, size class; count, start), payload = the name that the query
//                  carried (within the bytes received), length 8 + that name's length
//   READ_REQUEST   READ_REPLY: header = its geometry, payload = the whole device memory
//   WRITE_REQUEST  the payload's elements stored at the header's start (within the block),
//                  then WRITE_REPLY (length 8); WRITE_ERROR 70 when start lies outside
//   forced write of a station's mailbox tag (a read on the task's own node): READ_REPLY for
//                  that station
// Anything else, and messages shorter than the 8-byte header, are taken out and not answered.
// A write is stored as element bytes whatever its descriptor says (the peer keeps no typed
// values; bits are not merged into their element).
//
// Device memory moves by its ramps (peer_ramp), so that values read by the task change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb::sim {

// Message types as they travel (bits 0-3 of the envelope's type word).
inline constexpr uint16_t PEER_QUERY = 0, PEER_QUERY_REPLY = 1, PEER_READ_REQUEST = 2,
                          PEER_READ_REPLY = 3, PEER_WRITE_REQUEST = 4, PEER_WRITE_REPLY = 5,
                          PEER_WRITE_ERROR = 13;
inline constexpr uint16_t PEER_NO_DESCRIPTOR = 0x0C00;
inline constexpr uint16_t PEER_ERROR_OUTSIDE = 70;  // a write's start outside the block
inline constexpr std::size_t PEER_MESSAGE_MAX = 4120;
// How often a peer looks at its mailbox, unless its description says otherwise.
inline constexpr int PEER_SCAN_MS_DEFAULT = 5;

// How a ramp writes its value into device memory.
enum class RampEncoding { INT8, INT16, INT32, FLOAT32, TEXT, CLOCK };

struct PeerRamp {
  uint16_t address = 0;  // element address
  RampEncoding encoding = RampEncoding::INT16;
  double value = 0;  // start value; grows by `step` per tick
  double step = 1;
  std::string text;  // TEXT: written once
};

struct PeerConfig {
  std::string task_name;         // the kernel task name of the peer
  TagRef mailbox{};              // where requests arrive
  TagRef reply_mailbox{};        // where answers go: the task's own mailbox
  std::vector<TagRef> stations;  // mailbox tags of the stations served (reads on the own node)
  uint8_t node = 0;
  uint8_t element_size = 2;  // 0 (bits), 1, 2, 4 or 8
  bool swap = false, lsb_first = false, flag10 = false, bit_origin1 = false;
  uint16_t start = 0;
  uint16_t count = 16;
  // Milliseconds between two looks at the mailbox: a device's scan cycle, which also paces a
  // station that reads continuously (it asks again as soon as each reply is in).
  int scan_ms = PEER_SCAN_MS_DEFAULT;
  std::vector<PeerRamp> ramps;  // none: every element counts up by 1 per tick
};

struct Peer {
  PeerConfig config;
  int16_t task_id = -1;
  std::vector<unsigned char> memory;
  uint32_t answered = 0;  // replies sent
  uint32_t dropped = 0;   // messages taken and not answered
  uint32_t ticks = 0;
};

// Bytes of device memory for the geometry.
std::size_t peer_memory_bytes(const PeerConfig& config);

// A peer with zeroed memory and its TEXT ramps written; not registered.
void peer_init(Peer* peer, const PeerConfig& config);

// The header_flags word of the peer's replies.
uint16_t peer_header_flags(const PeerConfig& config);

// The answer to one message (envelope as taken, `data` its `length` bytes). 1 with the reply
// in *reply and *reply_data (the envelope's data pointer left null), 0 when the message gets
// no answer. A WRITE_REQUEST stores its elements first.
int peer_answer(Peer* peer, const MailboxEnvelope& request, const unsigned char* data,
                std::size_t length, MailboxEnvelope* reply, std::vector<unsigned char>* reply_data);

// The READ_REPLY for a station's mailbox reference.
void peer_read_reply(const Peer& peer, TagRef station, MailboxEnvelope* reply,
                     std::vector<unsigned char>* reply_data);

// One tick of the device: every ramp moves by its step (CLOCK: the local time now).
void peer_ramp(Peer* peer);

// Registers the peer in the kernel stand-in. 0, or -1.
int peer_register(Peer* peer);

// Serves everything waiting: messages in its mailbox and forced writes of station mailboxes.
// The number of replies sent, or -1 when a kernel call failed.
int peer_serve(Peer* peer);

// Runs registered peers on threads of their own (serve every scan_ms, ramp every `tick_ms`) until
// peers_stop. The peers must outlive the threads.
void peers_start(std::vector<Peer>* peers, int tick_ms);
void peers_stop();

}  // namespace sb::sim
