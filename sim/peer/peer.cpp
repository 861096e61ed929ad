#include "sim/peer/peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/bytes/endian.h"
#include "platform/fs/environment.h"

namespace sb::sim {
namespace {

constexpr std::size_t HEADER = 8;

uint16_t size_class(const PeerConfig& c) {
  return c.element_size;
}

// Byte offset of an element address within the memory, or -1 outside it.
long offset_of(const PeerConfig& c, uint16_t address) {
  if (address < c.start || address - c.start >= c.count) return -1;
  const long n = address - c.start;
  return c.element_size == 0 ? n / 8 : n * c.element_size;
}

void header(unsigned char* p, uint16_t flags, uint16_t count, uint16_t start, uint16_t descriptor) {
  put_le16(p, flags);
  put_le16(p + 2, count);
  put_le16(p + 4, start);
  put_le16(p + 6, descriptor);
}

void envelope_for(const Peer& peer, const MailboxEnvelope& request, uint16_t type,
                  std::size_t length, MailboxEnvelope* reply) {
  *reply = MailboxEnvelope{};
  reply->data = nullptr;
  reply->length = static_cast<uint16_t>(length);
  reply->reserved_a = 0xFFFF;
  reply->reserved_b = 0xFFFF;
  reply->type_word = static_cast<uint16_t>(type | (peer.config.node << 8));
  reply->request_node = request.request_node;
  reply->mailbox = request.mailbox;
  reply->sender = peer.task_id;
}

// Writes `value` at `offset`, `width` bytes, in the peer's byte order (swap: most significant
// byte first); cut at the memory's end.
void put_bytes(Peer* peer, long offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    const long at = offset + (peer->config.swap ? width - 1 - i : i);
    if (at >= 0 && static_cast<std::size_t>(at) < peer->memory.size()) {
      peer->memory[at] = static_cast<unsigned char>(value >> (8 * i));
    }
  }
}

void write_ramp(Peer* peer, const PeerRamp& ramp) {
  const long at = offset_of(peer->config, ramp.address);
  if (at < 0) return;
  switch (ramp.encoding) {
    case RampEncoding::INT8:
      put_bytes(peer, at, static_cast<uint64_t>(static_cast<int64_t>(ramp.value)), 1);
      break;
    case RampEncoding::INT16:
      put_bytes(peer, at, static_cast<uint64_t>(static_cast<int64_t>(ramp.value)), 2);
      break;
    case RampEncoding::INT32:
      put_bytes(peer, at, static_cast<uint64_t>(static_cast<int64_t>(ramp.value)), 4);
      break;
    case RampEncoding::FLOAT32: {
      const float f = static_cast<float>(ramp.value);
      uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      put_bytes(peer, at, bits, 4);
      break;
    }
    case RampEncoding::TEXT:
      for (std::size_t i = 0; i < ramp.text.size() && at + i < peer->memory.size(); ++i) {
        peer->memory[at + i] = static_cast<unsigned char>(ramp.text[i]);
      }
      break;
    case RampEncoding::CLOCK: {  // binary year in the century, month, day, hour, minute, second
      const std::time_t now = std::time(nullptr);
      std::tm t{};
      env_local_time(now, &t);
      const int fields[] = {t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour,       t.tm_min,     t.tm_sec};
      for (std::size_t i = 0; i < std::size(fields) && at + i < peer->memory.size(); ++i) {
        peer->memory[at + i] = static_cast<unsigned char>(fields[i]);
      }
      break;
    }
  }
}

}  // namespace

std::size_t peer_memory_bytes(const PeerConfig& c) {
  return c.element_size == 0 ? c.count / 8u + 1u : std::size_t{c.element_size} * c.count;
}

uint16_t peer_header_flags(const PeerConfig& c) {
  return static_cast<uint16_t>(3 | (c.swap ? 1 << 8 : 0) | (c.lsb_first ? 1 << 9 : 0) |
                               (c.flag10 ? 1 << 10 : 0) | (c.bit_origin1 ? 1 << 11 : 0) |
                               (size_class(c) << 12));
}

void peer_init(Peer* peer, const PeerConfig& config) {
  peer->config = config;
  peer->memory.assign(std::min(peer_memory_bytes(config), PEER_MESSAGE_MAX - HEADER), 0);
  for (const PeerRamp& ramp : config.ramps) write_ramp(peer, ramp);
}

void peer_read_reply(const Peer& peer, TagRef station, MailboxEnvelope* reply,
                     std::vector<unsigned char>* reply_data) {
  const PeerConfig& c = peer.config;
  reply_data->assign(HEADER + peer.memory.size(), 0);
  header(reply_data->data(), peer_header_flags(c), c.count, c.start, PEER_NO_DESCRIPTOR);
  std::copy(peer.memory.begin(), peer.memory.end(), reply_data->begin() + HEADER);
  MailboxEnvelope request{};
  request.mailbox = station;
  envelope_for(peer, request, PEER_READ_REPLY, reply_data->size(), reply);
}

int peer_answer(Peer* peer, const MailboxEnvelope& request, const unsigned char* data,
                std::size_t length, MailboxEnvelope* reply,
                std::vector<unsigned char>* reply_data) {
  // Everything below reads only within the bytes received.
  length = std::min<std::size_t>(length, request.length);
  if (data == nullptr || length < HEADER) return 0;
  const PeerConfig& c = peer->config;
  const uint16_t count = get_le16(data + 2);
  const uint16_t start = get_le16(data + 4);
  switch (request.type_word & 0x0F) {
    case PEER_QUERY: {
      const std::size_t name = std::min<std::size_t>(count, length - HEADER);
      reply_data->assign(HEADER + name, 0);
      header(reply_data->data(), peer_header_flags(c), c.count, c.start, PEER_NO_DESCRIPTOR);
      std::copy(data + HEADER, data + HEADER + name, reply_data->begin() + HEADER);
      envelope_for(*peer, request, PEER_QUERY_REPLY, reply_data->size(), reply);
      return 1;
    }
    case PEER_READ_REQUEST:
      peer_read_reply(*peer, request.mailbox, reply, reply_data);
      reply->request_node = request.request_node;
      return 1;
    case PEER_WRITE_REQUEST: {
      const long at = offset_of(c, start);
      if (at < 0) {
        reply_data->assign(HEADER + 4, 0);
        header(reply_data->data(), peer_header_flags(c), 2, start, PEER_NO_DESCRIPTOR);
        put_le16(reply_data->data() + HEADER, PEER_ERROR_OUTSIDE);
        envelope_for(*peer, request, PEER_WRITE_ERROR, reply_data->size(), reply);
        return 1;
      }
      const std::size_t room = peer->memory.size() - static_cast<std::size_t>(at);
      const std::size_t bytes = std::min(length - HEADER, room);
      std::copy(data + HEADER, data + HEADER + bytes, peer->memory.begin() + at);
      reply_data->assign(HEADER, 0);
      header(reply_data->data(), peer_header_flags(c), count, start, PEER_NO_DESCRIPTOR);
      envelope_for(*peer, request, PEER_WRITE_REPLY, HEADER, reply);
      return 1;
    }
    default:
      return 0;
  }
}

void peer_ramp(Peer* peer) {
  ++peer->ticks;
  if (peer->config.ramps.empty()) {
    const int width = peer->config.element_size == 0 ? 1 : peer->config.element_size;
    for (std::size_t at = 0; at + width <= peer->memory.size(); at += width) {
      uint64_t v = 0;
      for (int i = 0; i < width; ++i) v |= uint64_t{peer->memory[at + i]} << (8 * i);
      put_bytes(peer, static_cast<long>(at), v + 1, width);
    }
    return;
  }
  for (PeerRamp& ramp : peer->config.ramps) {
    if (ramp.encoding == RampEncoding::TEXT) continue;
    ramp.value += ramp.step;
    write_ramp(peer, ramp);
  }
}

int peer_register(Peer* peer) {
  peer->task_id =
      MV_REGISTER(peer->config.task_name.c_str(), "simulated peer", "sim", "sim", "sim");
  return peer->task_id < 0 ? -1 : 0;
}

int peer_serve(Peer* peer) {
  const PeerConfig& c = peer->config;
  int sent = 0;
  auto send = [&](const MailboxEnvelope& reply, std::vector<unsigned char>& data) {
    MailboxEnvelope out = reply;
    out.data = data.data();
    out.capacity = static_cast<uint16_t>(data.size());
    if (MV_WRITE_MBX(peer->task_id, peer->task_id, c.reply_mailbox, &out) != 0) return false;
    ++peer->answered;
    ++sent;
    return true;
  };
  // 1. Forced writes of station mailboxes: reads on the own node.
  if (!c.stations.empty()) {
    int32_t position = 0;
    TaskValue value{};
    while (position < static_cast<int32_t>(c.stations.size()) &&
           MV_CHREAD(peer->task_id, c.stations.data(), static_cast<uint16_t>(c.stations.size()),
                     &position, &value) == 0) {
      MailboxEnvelope reply{};
      std::vector<unsigned char> data;
      peer_read_reply(*peer, c.stations[position], &reply, &data);
      if (!send(reply, data)) return -1;
      ++position;
    }
  }
  // 2. Every message in the own mailbox, oldest first.
  uint32_t waiting = 0;
  if (MV_COUNT_MBX(peer->task_id, c.mailbox, &waiting) != 0) return -1;
  std::vector<unsigned char> buffer(PEER_MESSAGE_MAX);
  for (uint32_t i = 0; i < waiting; ++i) {
    MailboxEnvelope request{};
    request.data = buffer.data();
    request.capacity = static_cast<uint16_t>(buffer.size());
    if (MV_READ_MBX(peer->task_id, peer->task_id, c.mailbox, &request, 0) != 0) return -1;
    MailboxEnvelope reply{};
    std::vector<unsigned char> data;
    if (peer_answer(peer, request, buffer.data(), request.length, &reply, &data) == 0) {
      ++peer->dropped;
      continue;
    }
    if (!send(reply, data)) return -1;
  }
  return sent;
}

namespace {
std::atomic<bool> g_peers_running{false};
std::vector<std::thread> g_peer_threads;
}  // namespace

void peers_start(std::vector<Peer>* peers, int tick_ms) {
  g_peers_running = true;
  for (Peer& peer : *peers) {
    Peer* p = &peer;
    g_peer_threads.emplace_back([p, tick_ms] {
      auto next_tick = std::chrono::steady_clock::now();
      while (g_peers_running) {
        if (std::chrono::steady_clock::now() >= next_tick) {
          peer_ramp(p);
          next_tick += std::chrono::milliseconds(tick_ms);
        }
        peer_serve(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(p->config.scan_ms));
      }
    });
  }
}

void peers_stop() {
  g_peers_running = false;
  for (std::thread& t : g_peer_threads) t.join();
  g_peer_threads.clear();
}

}  // namespace sb::sim
