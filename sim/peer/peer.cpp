/*
 * Plays a device that answers the task's mailbox messages and can be told to misbehave. Each peer
 * has a thread that first moves the device memory on by a tick when one is due, then runs a scan:
 * read signals, waiting messages, delayed replies, unasked data, flood. An answer is built without
 * faults by peer_answer or peer_block_message, goes through peer_apply_faults, which may change,
 * multiply, delay or drop it, and leaves through send_now. Peer state and the observer are shared
 * under g_peer_lock, which is not recursive, so code already holding it calls the unlocked
 * helpers. A peer needs peer_init, then peer_register, before peers_start.
 */
#include "sim/peer/peer.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/bytes/endian.h"
#include "platform/fs/environment.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

// One lock for every peer's state: the peers' threads, the timeline and the view share it. It
// is taken before any kernel call made under it (the kernel's lock is always the inner one).
std::mutex g_peer_lock;
PeerObserver g_observer = nullptr;  // set under g_peer_lock
void* g_observer_context = nullptr;

// Writes the four header words low byte first, whatever the host's byte order. The caller's buffer
// must already hold PEER_HEADER bytes.
void header(unsigned char* p, uint16_t flags, uint16_t count, uint16_t start, uint16_t descriptor) {
  put_le16(p, flags);
  put_le16(p + 2, count);
  put_le16(p + 4, start);
  put_le16(p + 6, descriptor);
}

// Fills all of the envelope but the data pointer and capacity, which send_now sets. The type word
// holds the type in the low bits and the node in the high byte: type 3 from node 5 gives 0x0503.
void envelope_for(const Peer& peer, TagRef station, uint16_t request_node, uint16_t type,
                  std::size_t length, MailboxEnvelope* reply) {
  *reply = MailboxEnvelope{};
  reply->data = nullptr;
  reply->length = static_cast<uint16_t>(length);
  reply->reserved_a = 0xFFFF;
  reply->reserved_b = 0xFFFF;
  reply->type_word = static_cast<uint16_t>(type | (peer.config.node << 8));
  reply->request_node = request_node;
  reply->mailbox = peer_station_name(peer, station);
  reply->sender = peer.task_id;
}

// The station that a reference the peer sent names (the inverse of peer_station_name).
TagRef station_named(const Peer& peer, TagRef name) {
  const PeerConfig& c = peer.config;
  // The lower bound is tested before the subtraction, so the difference cannot be negative when it
  // is made unsigned. With a reference index of 100 and three stations, 101 gives stations[1],
  // while 103 is returned as it came.
  if (c.has_reference && name.table == c.reference.table && name.index >= c.reference.index &&
      static_cast<std::size_t>(name.index - c.reference.index) < c.stations.size()) {
    return c.stations[name.index - c.reference.index];
  }
  return name;
}

// Null for a mailbox that is not a served station, such as the operator's, so callers test the
// result before counting.
PeerStationStats* stats_of(Peer* peer, TagRef station) {
  for (PeerStationStats& s : peer->stats.stations) {
    if (s.station.table == station.table && s.station.index == station.index) return &s;
  }
  return nullptr;
}

// The C library counts years from 1900 and months from 0, hence the two additions; the weekday
// stays 0 for Sunday.
PeerTime local_now() {
  std::tm t{};
  env_local_time(std::time(nullptr), &t);
  return PeerTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min,         t.tm_sec,     t.tm_wday};
}

// The test is one-sided: a message delivered with scope ANY, as unasked RECEIVE data is, meets
// only faults whose own scope is ANY, not those for QUERY, READ or WRITE.
bool in_scope(const PeerFault& f, PeerScope scope) {
  return f.scope == PeerScope::ANY || f.scope == scope;
}

// The presence of a MAILBOX_FULL fault is itself the stalled state; its scope plays no part and no
// separate flag is kept.
bool stalled(const Peer& peer) {
  return std::any_of(peer.config.faults.begin(), peer.config.faults.end(),
                     [](const PeerFault& f) { return f.kind == PeerFaultKind::MAILBOX_FULL; });
}

// Sends one message as it stands, with no faults applied. The return value is false when the
// kernel refuses it. The answered counter grows for whatever leaves here, including unasked data
// and flood messages.
bool send_now(Peer* peer, PeerOutgoing& out) {
  MailboxEnvelope e = out.envelope;
  // The data pointer is set only now, on a local copy, because a PeerOutgoing may have been copied
  // or moved since it was built and an earlier pointer could refer to another vector's bytes.
  e.data = out.data.data();
  e.capacity = static_cast<uint16_t>(out.data.size());
  const TagRef op = peer->config.operator_mailbox;
  const bool to_operator = e.mailbox.table == op.table && e.mailbox.index == op.index;
  const TagRef destination = to_operator ? op : peer->config.reply_mailbox;
  if (MV_WRITE_MBX(peer->task_id, peer->task_id, destination, &e) != 0) {
    return false;
  }
  ++peer->stats.answered;
  return true;
}

// The new element size: memory re-laid and every value written again at its address.
void resize(Peer* peer, uint8_t element_size) {
  // The size must change before the memory is laid out again, and both before the replies are
  // built, since these take their header from the geometry.
  peer->config.geometry.element_size = element_size;
  peer_memory_init(peer->config.geometry, PEER_MESSAGE_MAX - PEER_HEADER, &peer->config.values,
                   &peer->memory);
  for (std::size_t i = 0; i < peer->config.stations.size(); ++i) {
    PeerOutgoing out{Clock::now(), {}, {}};
    peer_query_reply(*peer, i, &out.envelope, &out.data);
    send_now(peer, out);
  }
}

// Every station served gets an unasked QUERY_REPLY with the geometry as it stands.
void announce(Peer* peer) {
  for (std::size_t i = 0; i < peer->config.stations.size(); ++i) {
    PeerOutgoing out{Clock::now(), {}, {}};
    peer_query_reply(*peer, i, &out.envelope, &out.data);
    send_now(peer, out);
  }
}

// One message that no station of the task can take, of the kind the flood's scope names.
void flood_message(const Peer& peer, PeerScope scope, PeerOutgoing* out) {
  const PeerConfig& c = peer.config;
  const uint16_t type = scope == PeerScope::QUERY  ? PEER_QUERY
                        : scope == PeerScope::READ  ? PEER_READ_REQUEST
                        : scope == PeerScope::WRITE ? PEER_WRITE_REQUEST
                                                    : PEER_RECEIVE;
  if (type == PEER_RECEIVE) {
    peer_block_message(peer, c.mailbox, PEER_RECEIVE, &out->envelope, &out->data);
    out->envelope.mailbox = c.mailbox;  // the peer's own mailbox: no station has it
    return;
  }
  const std::string name = type == PEER_QUERY ? PEER_FLOOD_NAME : "";
  // A query carries the 15 characters of the name, 23 bytes in all; a read request is the bare
  // 8-byte header; a write request adds one zero word for its count of 1.
  out->data.assign(PEER_HEADER + name.size() + (type == PEER_WRITE_REQUEST ? 2 : 0), 0);
  header(out->data.data(), 3, type == PEER_QUERY ? static_cast<uint16_t>(name.size()) : 1, 0,
         PEER_NO_DESCRIPTOR);
  std::copy(name.begin(), name.end(), out->data.begin() + PEER_HEADER);
  envelope_for(peer, c.mailbox, c.node, type, out->data.size(), &out->envelope);
  // Replaces the station name that envelope_for has just put in, which would be a real station's
  // if the peer's own mailbox were also in its station list.
  out->envelope.mailbox = c.mailbox;
}

// Flood messages due at `now`: `number` a second from the fault's start, at most
// PEER_FLOOD_BURST a scan; each sent one counts down `times`.
void flood(Peer* peer, Clock::time_point now) {
  auto& faults = peer->config.faults;
  for (auto it = faults.begin(); it != faults.end();) {
    // Other faults are passed over, and a rate of 0 as well, which would divide by zero below.
    if (it->kind != PeerFaultKind::FLOOD || it->number == 0) {
      ++it;
      continue;
    }
    const auto period = std::chrono::nanoseconds(1000000000LL / it->number);
    // At 100 messages a second the period is 10 ms, so a flood more than 100 ms behind starts
    // again from now and the missed messages are given up. A shorter lag is made good in this
    // scan.
    if (peer->next_flood == Clock::time_point{} || peer->next_flood + period * 10 < now) {
      peer->next_flood = now;  // a new flood, or one that fell far behind: from now
    }
    bool used_up = false;
    for (uint32_t n = 0; n < PEER_FLOOD_BURST && peer->next_flood <= now && !used_up; ++n) {
      peer->next_flood += period;
      PeerOutgoing out{now, {}, {}};
      flood_message(*peer, it->scope, &out);
      if (send_now(peer, out)) {
        ++peer->stats.flooded;
      } else {
        ++peer->stats.flood_refused;  // a full mailbox: the flood goes on
      }
      // Counts every attempt, refused ones too, so a limited flood also ends while the task's
      // mailbox is full. With times 0 the first test fails and nothing is counted down.
      used_up = it->times > 0 && --it->times == 0;
    }
    it = used_up ? faults.erase(it) : it + 1;
  }
}

// One scan, with g_peer_lock held by the caller. It returns the messages sent, flood messages not
// included, or -1 at the first failed kernel call, which leaves the later steps to the next scan.
int serve_locked(Peer* peer) {
  const PeerConfig& c = peer->config;
  int sent = 0;
  auto deliver = [&](PeerScope scope, const MailboxEnvelope& reply,
                     std::vector<unsigned char> data) {
    // One answer may become none, one or several messages here. Delayed ones are not in this list;
    // they wait in peer->delayed for step 3.
    for (PeerOutgoing& out : peer_apply_faults(peer, scope, reply, std::move(data))) {
      if (!send_now(peer, out)) return false;
      ++sent;
    }
    return true;
  };
  // A stalled device takes nothing: its mailbox fills up to the limit.
  if (stalled(*peer)) {
    auto& faults = peer->config.faults;
    for (auto it = faults.begin(); it != faults.end();) {
      // The fault counts scans, not messages. With times 3, two scans return at once and the third
      // removes the fault, restores the limit and serves what has piled up.
      if (it->kind == PeerFaultKind::MAILBOX_FULL && it->times > 0 && --it->times == 0) {
        it = faults.erase(it);
      } else {
        ++it;
      }
    }
    if (stalled(*peer)) return 0;
    mvk_set_mailbox_limit(c.mailbox, PEER_MAILBOX_LIMIT_DEFAULT);
  }
  const auto now = Clock::now();
  // 1. Forced writes of station mailboxes: reads on the own node.
  if (!c.stations.empty()) {
    int32_t position = 0;
    TaskValue value{};
    // Position is the index of the signalled station after each successful read. Stepping past it
    // makes the search end after the last station, so the loop cannot run forever on signals that
    // keep coming.
    while (position < static_cast<int32_t>(c.stations.size()) &&
           MV_CHREAD(peer->task_id, c.stations.data(), static_cast<uint16_t>(c.stations.size()),
                     &position, &value) == 0) {
      const TagRef station = c.stations[position];
      if (g_observer != nullptr) g_observer(PeerEvent::SIGNAL, station, g_observer_context);
      if (PeerStationStats* s = stats_of(peer, station)) {
        ++s->reads;
        s->last_request = now;
      }
      MailboxEnvelope reply{};
      std::vector<unsigned char> data;
      // A forced write carries no request envelope, so the reply keeps the request node 0 that
      // peer_block_message gives it.
      peer_block_message(*peer, station, PEER_READ_REPLY, &reply, &data);
      if (!deliver(PeerScope::READ, reply, std::move(data))) return -1;
      ++position;
    }
  }
  // 2. Every message in the own mailbox, oldest first.
  uint32_t waiting = 0;
  // The number is taken once, so messages that arrive during the loop wait for the next scan and a
  // busy sender cannot hold the peer here.
  if (MV_COUNT_MBX(peer->task_id, c.mailbox, &waiting) != 0) return -1;
  std::vector<unsigned char> buffer(PEER_MESSAGE_MAX);
  for (uint32_t i = 0; i < waiting; ++i) {
    MailboxEnvelope request{};
    request.data = buffer.data();
    request.capacity = static_cast<uint16_t>(buffer.size());
    if (MV_READ_MBX(peer->task_id, peer->task_id, c.mailbox, &request, 0) != 0) return -1;
    const uint16_t type = request.type_word & 0x0F;
    const PeerScope scope = type == PEER_QUERY          ? PeerScope::QUERY
                            : type == PEER_READ_REQUEST ? PeerScope::READ
                                                        : PeerScope::WRITE;
    // The memory is copied before the answer because peer_answer stores a write directly into it.
    // The copy is made only when a change has to be noticed.
    const std::vector<unsigned char> before =
        c.receive_on_change ? peer->memory : std::vector<unsigned char>{};
    MailboxEnvelope reply{};
    std::vector<unsigned char> data;
    // Messages without an answer have already been taken from the mailbox. They are counted as
    // dropped and touch neither the station counters nor the faults.
    if (peer_answer(peer, request, buffer.data(), request.length, &reply, &data) == 0) {
      ++peer->stats.dropped;
      continue;
    }
    if (PeerStationStats* s = stats_of(peer, request.mailbox)) {
      if (type == PEER_READ_REQUEST) ++s->reads;
      if (type == PEER_WRITE_REQUEST) ++s->writes;
      s->last_request = now;
    }
    if (c.receive_on_change && before != peer->memory) peer->receive_due_on_change = true;
    if (!deliver(scope, reply, std::move(data))) return -1;
  }
  // 3. Replies whose delay has passed, in the order they were made.
  for (std::size_t i = 0; i < peer->delayed.size();) {
    if (peer->delayed[i].due > now) {
      ++i;
      continue;
    }
    PeerOutgoing out = std::move(peer->delayed[i]);
    // Erasing moves the next entry to index i, so i does not advance. The reply leaves the list
    // before it is sent, and it does not pass through the faults a second time.
    peer->delayed.erase(peer->delayed.begin() + static_cast<long>(i));
    if (!send_now(peer, out)) return -1;
    ++sent;
  }
  // 4. Data sent unasked: on the period, or after a change.
  const bool periodic = c.receive_ms > 0 && now >= peer->next_receive;
  // The next time is counted from now, not from the missed time, so a late scan sends one block
  // rather than one for each period gone by.
  if (periodic) peer->next_receive = now + std::chrono::milliseconds(c.receive_ms);
  if (periodic || peer->receive_due_on_change) {
    peer->receive_due_on_change = false;
    // Records what the stations are about to be sent. peer_tick compares against this copy, so
    // without it each later tick would report the same change again.
    peer->last_received = peer->memory;
    for (TagRef station : c.receive_to) {
      if (PeerStationStats* s = stats_of(peer, station)) {
        ++s->receives;
        s->last_request = now;  // the transfer starts here: its completion is the task's
      }
      MailboxEnvelope message{};
      std::vector<unsigned char> data;
      peer_block_message(*peer, station, PEER_RECEIVE, &message, &data);
      if (!deliver(PeerScope::ANY, message, std::move(data))) return -1;
    }
  }
  // 5. Messages no station can take, while a flood lasts.
  flood(peer, now);
  return sent;
}

}  // namespace

// Format 3 fills the low bits, the options take bits 8 to 11 and the element size the top four.
// Size 2 with swap alone gives 0x2103.
uint16_t peer_header_flags(const Peer& peer) {
  const PeerGeometry& g = peer.config.geometry;
  return static_cast<uint16_t>(3 | (g.swap ? 1 << 8 : 0) | (g.lsb_first ? 1 << 9 : 0) |
                               (peer.config.flag10 ? 1 << 10 : 0) |
                               (g.bit_origin1 ? 1 << 11 : 0) | (g.element_size << 12));
}

// Works on the peer's own copy of the configuration, whose values peer_memory_init may update. The
// station counters are built once here, in station order; a station added to the configuration
// later would have none.
void peer_init(Peer* peer, const PeerConfig& config) {
  peer->config = config;
  peer_memory_init(peer->config.geometry, PEER_MESSAGE_MAX - PEER_HEADER, &peer->config.values,
                   &peer->memory);
  peer->last_received = peer->memory;
  peer->stats = PeerStats{};
  for (TagRef station : config.stations) {
    PeerStationStats s;
    s.station = station;
    peer->stats.stations.push_back(s);
  }
  peer->started = peer->next_tick = peer->next_receive = Clock::now();
}

// Uses the station's position in the list: with reference index 100, the third station is named by
// index 102. A mailbox not in the list, such as the operator's, keeps its own reference, which
// send_now relies on to recognise it.
TagRef peer_station_name(const Peer& peer, TagRef station) {
  const PeerConfig& c = peer.config;
  if (!c.has_reference) return station;
  for (std::size_t k = 0; k < c.stations.size(); ++k) {
    if (c.stations[k] == station) {
      return TagRef{c.reference.table, static_cast<uint16_t>(c.reference.index + k)};
    }
  }
  return station;
}

// Function and context change under one lock, so a running peer cannot call the new function with
// the old context.
void peer_set_observer(PeerObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  g_observer = observer;
  g_observer_context = context;
}

// Sends the whole memory with the block's own start and count, whatever part a request asked for.
// The request node is 0; peer_answer overwrites it when there is a request to answer.
void peer_block_message(const Peer& peer, TagRef station, uint16_t type, MailboxEnvelope* reply,
                        std::vector<unsigned char>* reply_data) {
  const PeerGeometry& g = peer.config.geometry;
  reply_data->assign(PEER_HEADER + peer.memory.size(), 0);
  header(reply_data->data(), peer_header_flags(peer), g.count, g.start, PEER_NO_DESCRIPTOR);
  std::copy(peer.memory.begin(), peer.memory.end(), reply_data->begin() + PEER_HEADER);
  envelope_for(peer, station, 0, type, reply_data->size(), reply);
}

// The index picks from both stations and station_names, so the two lists must match entry for
// entry.
void peer_query_reply(const Peer& peer, std::size_t index, MailboxEnvelope* reply,
                      std::vector<unsigned char>* reply_data) {
  const PeerGeometry& g = peer.config.geometry;
  const std::string& name = peer.config.station_names[index];
  reply_data->assign(PEER_HEADER + name.size(), 0);
  header(reply_data->data(), peer_header_flags(peer), g.count, g.start, PEER_NO_DESCRIPTOR);
  std::copy(name.begin(), name.end(), reply_data->begin() + PEER_HEADER);
  envelope_for(peer, peer.config.stations[index], 0, PEER_QUERY_REPLY, reply_data->size(), reply);
}

int peer_answer(Peer* peer, const MailboxEnvelope& request, const unsigned char* data,
                std::size_t length, MailboxEnvelope* reply,
                std::vector<unsigned char>* reply_data) {
  // Everything below reads only within the bytes received.
  length = std::min<std::size_t>(length, request.length);
  if (data == nullptr || length < PEER_HEADER) return 0;
  const PeerGeometry& g = peer->config.geometry;
  const uint16_t flags = get_le16(data);
  const uint16_t count = get_le16(data + 2);
  const uint16_t start = get_le16(data + 4);
  const uint16_t descriptor = get_le16(data + 6);
  switch (request.type_word & 0x0F) {
    case PEER_QUERY: {
      // The count comes from the sender and may exceed what arrived: a count of 20 in a 12-byte
      // message yields 4 name bytes.
      const std::size_t name = std::min<std::size_t>(count, length - PEER_HEADER);
      reply_data->assign(PEER_HEADER + name, 0);
      header(reply_data->data(), peer_header_flags(*peer), g.count, g.start, PEER_NO_DESCRIPTOR);
      std::copy(data + PEER_HEADER, data + PEER_HEADER + name, reply_data->begin() + PEER_HEADER);
      envelope_for(*peer, request.mailbox, request.request_node, PEER_QUERY_REPLY,
                   reply_data->size(), reply);
      return 1;
    }
    case PEER_READ_REQUEST:
      peer_block_message(*peer, request.mailbox, PEER_READ_REPLY, reply, reply_data);
      reply->request_node = request.request_node;
      return 1;
    case PEER_WRITE_REQUEST: {
      const unsigned char* payload = data + PEER_HEADER;
      const std::size_t room = length - PEER_HEADER;
      const bool typed = (flags & PEER_BLOCK_FORMAT) == 0 && descriptor != PEER_NO_DESCRIPTOR;
      // A block write is stored whole or not at all: a reply never claims elements that did
      // not land.
      const PeerBlockFit fit =
          typed ? PeerBlockFit::FITS : peer_block_fit(g, start, count, room, peer->memory.size());
      const bool stored =
          peer_offset_of(g, start) >= 0 && fit == PeerBlockFit::FITS &&
          (typed ? peer_store_typed(g, start, descriptor, payload, room, &peer->memory) == 0
                 : peer_store_block(g, start, count, descriptor, payload, room, &peer->memory) > 0);
      if (!stored) {
        reply_data->assign(PEER_HEADER + 4, 0);
        // Keeps the geometry's option bits but replaces the element size with 2, because the error
        // payload is two 16-bit words, whatever size the device uses.
        header(reply_data->data(), static_cast<uint16_t>((peer_header_flags(*peer) & 0x0FFF) |
                                                         0x2000),
               2, start, PEER_NO_DESCRIPTOR);
        put_le16(reply_data->data() + PEER_HEADER,
                 fit == PeerBlockFit::SHORT ? PEER_ERROR_SHORT : PEER_ERROR_OUTSIDE);
        envelope_for(*peer, request.mailbox, request.request_node, PEER_WRITE_ERROR,
                     reply_data->size(), reply);
        return 1;
      }
      reply_data->assign(PEER_HEADER, 0);
      // Echoes the request's count and start rather than the geometry's, so the reply names the
      // elements just written.
      header(reply_data->data(), peer_header_flags(*peer), count, start, PEER_NO_DESCRIPTOR);
      envelope_for(*peer, request.mailbox, request.request_node, PEER_WRITE_REPLY, PEER_HEADER,
                   reply);
      return 1;
    }
    default:
      return 0;
  }
}

// Faults act in list order, each on the result of the one before. An ERROR ahead of a TRUNCATE
// turns a READ_REPLY into type 11, which the truncation then leaves alone. The caller must hold
// g_peer_lock while peers run.
std::vector<PeerOutgoing> peer_apply_faults(Peer* peer, PeerScope scope,
                                            const MailboxEnvelope& reply,
                                            std::vector<unsigned char> data) {
  PeerOutgoing out{Clock::now(), reply, std::move(data)};
  int copies = 1;
  bool used = false, misrouted = false;
  for (PeerFault& f : peer->config.faults) {
    // These four kinds act elsewhere, in peer_add_fault, serve_locked or flood, so they must
    // neither change a reply nor be counted down by one.
    if (!in_scope(f, scope) || f.kind == PeerFaultKind::RESIZE ||
        f.kind == PeerFaultKind::MAILBOX_FULL || f.kind == PeerFaultKind::ANNOUNCE ||
        f.kind == PeerFaultKind::FLOOD) {
      continue;
    }
    used = true;
    const uint16_t type = out.envelope.type_word & 0x0F;
    switch (f.kind) {
      case PeerFaultKind::ERROR: {
        // The error reply of the message's kind: QUERY_ERROR, READ_ERROR, WRITE_ERROR, or
        // RECEIVE_ERROR; count 2, size class 2, the number, a zero word.
        const uint16_t flags = out.data.size() >= 2 ? get_le16(out.data.data()) : 3;
        out.data.assign(PEER_HEADER + 4, 0);
        header(out.data.data(), static_cast<uint16_t>((flags & 0x0FFF) | 0x2000), 2, 0,
               PEER_NO_DESCRIPTOR);
        put_le16(out.data.data() + PEER_HEADER, static_cast<uint16_t>(f.number));
        out.envelope.type_word = static_cast<uint16_t>((out.envelope.type_word & ~0x0F) |
                                                       (type | 8));
        out.envelope.length = static_cast<uint16_t>(out.data.size());
        break;
      }
      case PeerFaultKind::DELAY:
        out.due += std::chrono::milliseconds(f.number);
        break;
      case PeerFaultKind::DROP:
        copies = 0;
        break;
      case PeerFaultKind::DUPLICATE:
        // Two DUPLICATE faults give four copies. After a DROP the count is 0, and the max brings
        // the reply back as two; a DROP later in the list removes them all.
        copies = std::max(copies, 1) * 2;
        break;
      case PeerFaultKind::TRUNCATE:
        if (type == PEER_READ_REPLY || type == PEER_RECEIVE) {
          // The number counts payload bytes, so 10 keeps 18 bytes with the header. The min
          // prevents a larger number from lengthening the message. The header still claims the
          // full count.
          out.data.resize(std::min(out.data.size(), PEER_HEADER + f.number));
          out.envelope.length = static_cast<uint16_t>(out.data.size());
        }
        break;
      case PeerFaultKind::WRONG_MAILBOX:
        out.envelope.mailbox = peer->config.mailbox;
        misrouted = true;
        break;
      case PeerFaultKind::SWAP_HEADER:
        for (std::size_t w = 0; w + 1 < std::min<std::size_t>(out.data.size(), PEER_HEADER);
             w += 2) {
          std::swap(out.data[w], out.data[w + 1]);
        }
        out.envelope.type_word |= PEER_TYPE_SWAPPED;
        break;
      default:
        break;
    }
    // A used-up fault cannot be erased inside this loop without upsetting its iteration, and a
    // plain 0 would mean unlimited, so the largest value marks it until the loop is done.
    if (f.times > 0 && --f.times == 0) f.times = UINT32_MAX;  // used up: removed below
  }
  // Faults given a number of replies end when it is used up; the ones without stay.
  auto& faults = peer->config.faults;
  faults.erase(std::remove_if(faults.begin(), faults.end(),
                              [](const PeerFault& f) { return f.times == UINT32_MAX; }),
               faults.end());
  if (used) ++peer->stats.faulted;
  // Looks at the reply as it came in, because a fault may have put another mailbox into out, and
  // turns the peer's own reference back into the station that the observer and counters know.
  const TagRef station = station_named(*peer, reply.mailbox);
  if (scope == PeerScope::READ && (copies == 0 || misrouted) && g_observer != nullptr) {
    g_observer(PeerEvent::LOST, station, g_observer_context);
  }
  std::vector<PeerOutgoing> now;
  for (int i = 0; i < copies; ++i) {
    // The mark is set on the shared message at the second copy and stays there for later ones, so
    // only the first copy goes unmarked.
    if (i == 1) out.envelope.reserved_b = PEER_COPY_MARK;
    if (out.due > Clock::now()) {
      peer->delayed.push_back(out);
    } else {
      now.push_back(out);
    }
  }
  const uint16_t type = out.envelope.type_word & 0x0F;
  // Error types are the ones from 9 up, so a write refused by peer_answer counts here as well as
  // an injected error. Several copies count as one error.
  if (copies > 0 && type >= PEER_QUERY_ERROR) {
    if (PeerStationStats* s = stats_of(peer, station)) ++s->errors;
  }
  return now;
}

int peer_register(Peer* peer) {
  peer->task_id =
      MV_REGISTER(peer->config.task_name.c_str(), "simulated peer", "sim", "sim", "sim");
  return peer->task_id < 0 ? -1 : 0;
}

void peer_tick(Peer* peer, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  // A stalled device stands still too: its memory does not change until the stall ends.
  if (now < peer->next_tick || stalled(*peer)) return;
  peer->next_tick += std::chrono::milliseconds(peer->tick_ms);
  // A tick slightly late keeps the original rhythm. One late by more than a whole period starts a
  // new rhythm from now, so missed ticks are not run in a burst.
  if (peer->next_tick < now) peer->next_tick = now + std::chrono::milliseconds(peer->tick_ms);
  ++peer->stats.ticks;
  // Generators are given the time since the start rather than a tick count, so skipped ticks do
  // not slow down values that depend on time.
  const double seconds = std::chrono::duration<double>(now - peer->started).count();
  peer_memory_tick(peer->config.geometry, seconds, local_now(), &peer->config.values,
                   &peer->memory);
  if (peer->config.receive_on_change && peer->memory != peer->last_received) {
    peer->receive_due_on_change = true;
  }
}

int peer_serve(Peer* peer) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  return serve_locked(peer);
}

void peer_add_fault(Peer* peer, const PeerFault& fault) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  switch (fault.kind) {
    case PeerFaultKind::RESIZE:
      resize(peer, static_cast<uint8_t>(fault.number));
      // RESIZE and ANNOUNCE are done once they have acted and return before the push_back, so they
      // do not join the active faults.
      return;
    case PeerFaultKind::MAILBOX_FULL:
      mvk_set_mailbox_limit(peer->config.mailbox, fault.number);
      break;
    case PeerFaultKind::ANNOUNCE:
      announce(peer);
      return;
    case PeerFaultKind::FLOOD:
      // Clearing the time makes the next scan start the flood from now instead of from a time left
      // by an earlier flood.
      peer->next_flood = {};
      break;
    default:
      break;
  }
  peer->config.faults.push_back(fault);
}

void peer_clear_faults(Peer* peer) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  // The limit is restored before the list is cleared, since the fault in the list is the only sign
  // that it was lowered. Replies already delayed stay queued and still go out.
  if (stalled(*peer)) mvk_set_mailbox_limit(peer->config.mailbox, PEER_MAILBOX_LIMIT_DEFAULT);
  peer->config.faults.clear();
}

PeerStats peer_snapshot(const Peer& peer) {
  std::lock_guard<std::mutex> lock(g_peer_lock);
  return peer.stats;
}

namespace {
std::atomic<bool> g_peers_running{false};
// No lock guards this list, so peers_start and peers_stop must not run at the same time.
std::vector<std::thread> g_peer_threads;
}  // namespace

void peers_start(std::vector<Peer>* peers, int tick_ms) {
  // Must be set before the first thread starts, or that thread could find it false and end at
  // once.
  g_peers_running = true;
  for (Peer& peer : *peers) {
    // The threads keep pointers into the vector, so it must not grow, shrink or be moved from
    // until peers_stop has returned.
    Peer* p = &peer;
    {
      // Threads of peers started earlier in this loop may already be running, so even the set-up
      // takes the lock.
      std::lock_guard<std::mutex> lock(g_peer_lock);
      p->tick_ms = tick_ms;
      p->started = Clock::now();
      p->next_tick = p->started + std::chrono::milliseconds(tick_ms);
      p->next_receive = p->started + std::chrono::milliseconds(p->config.receive_ms);
    }
    g_peer_threads.emplace_back([p] {
      while (g_peers_running) {
        // The tick comes first, so a change it makes can be sent as RECEIVE data in the same
        // round. A failed scan does not end the thread; the next round tries again.
        peer_tick(p, Clock::now());
        peer_serve(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(p->config.scan_ms));
      }
    });
  }
}

// Returns when each thread has finished its round, including its sleep of scan_ms. It must not be
// called with g_peer_lock held: the threads need that lock to reach the end of a round, and the
// join would wait forever.
void peers_stop() {
  g_peers_running = false;
  for (std::thread& t : g_peer_threads) t.join();
  g_peer_threads.clear();
}

}  // namespace sb::sim
