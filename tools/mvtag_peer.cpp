// mvtag peer: a simulated device's memory, read and written through its own mailbox.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/conversion_code.h"
#include "convert/code_shape.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"
#include "tools/cli_args.h"
#include "tools/mvtag.h"
#include "tools/mvtag_decode.h"
#include "tools/mvtag_shared.h"

namespace sb::mvtag_shared {
namespace {

// ---- peer: a simulated device's memory, through its own mailbox -------------------------------
//
// mvtag sends the peer a READ_REQUEST or WRITE_REQUEST as the task would, as a task of its own
// ("MVTAG") whose envelope names the host's MVTAG_PEER mailbox as the station: the simulation's
// peers answer such a request into that mailbox, where mvtag takes the reply out. No new frame
// of the service; one such command at a time (a second would take the first one's reply).

constexpr uint16_t NO_DESCRIPTOR = 0x0C00;
constexpr std::size_t MESSAGE_MAX = 4120;

struct PeerLink {
  TagRef peer{}, reply{};
  Waiter task;  // the tool's own task, gone with it
};

// Sends one request and takes its answer. 0 with the reply's envelope and bytes; -1 after
// saying why; MVTAG_TIMEOUT (said) when none came within `limit_ms`.
int peer_exchange(const Tool& t, PeerLink& link, const std::string& peer_name, uint16_t type,
                  std::vector<unsigned char> request, long limit_ms, MailboxEnvelope* answer,
                  std::vector<unsigned char>* data) {
  const int16_t task = link.task.task;
  MailboxEnvelope e{};
  e.data = request.data();
  e.capacity = static_cast<uint16_t>(request.size());
  e.length = static_cast<uint16_t>(request.size());
  e.reserved_a = e.reserved_b = 0xFFFF;
  e.type_word = type;
  e.mailbox = link.reply;
  e.sender = task;
  if (MV_WRITE_MBX(task, task, link.peer, &e) != 0) {
    const int code = MV_GET_ERRNO(task);
    return failed(t, code == MV_E_SERVICE ? std::string("the kernel service went away")
                                          : "'" + peer_name + "' takes no request, kernel code " +
                                                std::to_string(code)),
           -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    uint32_t waiting = 0;
    if (MV_COUNT_MBX(task, link.reply, &waiting) != 0) {
      return failed(t, "the kernel service went away"), -1;
    }
    if (waiting > 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(t.err,
                   "mvtag: '%s' did not answer within %ld ms (a peer of the simulation "
                   "host answers into %s; is it stalled?)\n",
                   peer_name.c_str(), limit_ms, MVTAG_PEER_MAILBOX);
      return MVTAG_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  data->assign(MESSAGE_MAX, 0);
  answer->data = data->data();
  answer->capacity = static_cast<uint16_t>(data->size());
  if (MV_READ_MBX(task, task, link.reply, answer, 0) != 0) {
    return failed(t, "cannot take the answer out of " + std::string(MVTAG_PEER_MAILBOX)), -1;
  }
  data->resize(std::min<std::size_t>(answer->length, data->size()));
  const unsigned got = answer->type_word & 0x0F;
  if (got == 11 || got == 13) {
    const unsigned number = data->size() >= 10 ? get_le16(data->data() + 8) : 0;
    return failed(t,
                  "'" + peer_name + "' answered " + type_name(got) + " " + std::to_string(number)),
           -1;
  }
  if (got != type + 1u || data->size() < 8) {
    return failed(t, "'" + peer_name + "' answered " + type_name(got) + " (type " +
                         std::to_string(got) + ", " + std::to_string(data->size()) +
                         " bytes) to a " + type_name(type)),
           -1;
  }
  return 0;
}

std::vector<unsigned char> request_block(uint16_t flags, uint16_t count, uint16_t start,
                                         std::size_t payload) {
  std::vector<unsigned char> block(8 + payload, 0);
  put_le16(block.data(), flags);
  put_le16(block.data() + 2, count);
  put_le16(block.data() + 4, start);
  put_le16(block.data() + 6, NO_DESCRIPTOR);
  return block;
}

// A whole number: decimal, or hex after 0x.
bool any_whole(const std::string& text, long long* value) {
  const bool hex_form = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex_form ? 2 : 0);
  const char* end = text.c_str() + text.size();
  auto [at, ec] = std::from_chars(begin, end, *value, hex_form ? 16 : 10);
  return ec == std::errc() && at == end && begin != end;
}

// "1 element", "2 elements".
std::string elements(long long n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// The element's bytes as a number in the block's byte order (most significant first with swap).
uint64_t element_number(const unsigned char* p, unsigned size, bool swap) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = v << 8 | p[swap ? i : size - 1 - i];
  return v;
}

}  // namespace

int command_peer(const Tool& t, const std::vector<std::string>& args, const MvtagConversion* as,
                 const std::string& as_text, long limit_ms) {
  if (args.size() < 3 || (args[1] != "read" && args[1] != "write")) {
    return usage(t, "peer needs MAILBOX read ADDRESS [COUNT] or MAILBOX write ADDRESS VALUE...");
  }
  const bool write = args[1] == "write";
  long long address = 0, count = 1;
  if (!whole_number(args[2], 0, 0xFFFF, &address)) {
    return usage(t, "ADDRESS is 0..65535, not '" + cli_shown(args[2]) + "'");
  }
  if (!write && args.size() > 4) return usage(t, "peer read takes ADDRESS and COUNT");
  if (!write && args.size() == 4 && !whole_number(args[3], 1, 0x10000 - address, &count)) {
    return usage(t, "COUNT is 1.." + std::to_string(0x10000 - address) + ", not '" +
                        cli_shown(args[3]) + "'");
  }
  if (write && args.size() < 4) return usage(t, "peer write needs ADDRESS and a VALUE at least");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> peer, reply;
  if (resolve(t, tags, args[0], &peer) != 0) return MVTAG_FAILED;
  if (peer.size() != 1 || peer[0].kind != MAILBOX_TABLE) {
    return failed(t, "'" + args[0] + "' is not a mailbox");
  }
  bool hosted = false;
  for (const TagInfo& tag : tags) {
    if (tag.name == MVTAG_PEER_MAILBOX && tag.ref.table == MAILBOX_TABLE) {
      reply.push_back(Element{tag.name, tag.ref, MAILBOX_TABLE, 0});
      hosted = true;
    }
  }
  if (!hosted) {
    return failed(t, std::string("the kernel has no mailbox ") + MVTAG_PEER_MAILBOX +
                         ": peer needs the simulation host's peers (tagrelay-sim --serve)");
  }
  PeerLink link;
  link.peer = peer[0].ref;
  link.reply = reply[0].ref;
  link.task.task = MV_REGISTER("MVTAG", "mvtag peer", "", "", "");
  if (link.task.task < 0) return failed(t, "the kernel would not register the request");
  // Answers a timed-out command left behind would be taken for this one's.
  std::vector<unsigned char> stale(MESSAGE_MAX);
  for (uint32_t left = 0; MV_COUNT_MBX(link.task.task, link.reply, &left) == 0 && left > 0;) {
    MailboxEnvelope e{};
    e.data = stale.data();
    e.capacity = static_cast<uint16_t>(stale.size());
    if (MV_READ_MBX(link.task.task, link.task.task, link.reply, &e, 0) != 0) break;
  }
  // A read first in either case: its header teaches the device's geometry.
  MailboxEnvelope answer{};
  std::vector<unsigned char> data;
  int got = peer_exchange(t, link, args[0], 2, request_block(3, 0, 0, 0), limit_ms, &answer, &data);
  if (got != 0) return got < 0 ? MVTAG_FAILED : got;
  const Header h = header_of(data.data(), (answer.type_word & 0x40) != 0);
  const unsigned size = h.flags >> 12;
  const bool swap = (h.flags & 0x0100) != 0, lsb_first = (h.flags & 0x0200) != 0;
  // The device's memory is what the header says: `count` elements from `start`, in as many
  // bytes as the layout gives them. Only bytes of it that came are shown: a reply that is shorter
  // leaves the rest unknown, and bytes past it belong to no address.
  const unsigned char* memory = data.data() + 8;
  const long long end = static_cast<long long>(h.start) + h.count;  // the first address past it
  const std::size_t memory_bytes =
      size == 0 ? (std::size_t{h.count} + 7) / 8 : std::size_t{h.count} * size;
  const std::size_t length = std::min(data.size() - 8, memory_bytes);
  auto offset_of = [&](long long a, long long base) {
    return size == 0 ? static_cast<std::size_t>(a - base) / 8
                     : static_cast<std::size_t>(a - base) * size;
  };
  auto bit_mask = [&](long long a) {
    const unsigned position = static_cast<unsigned>(a - h.start) % 8u;
    return lsb_first ? 1u << position : 0x80u >> position;
  };
  if (!write) {
    std::fprintf(t.out, "%s: %s, %u elements from %u\n", args[0].c_str(),
                 flags_text(h.flags).c_str(), h.count, h.start);
    const long long span = as != nullptr ? conversion_span(*as, size) : 1;
    // Every address named that gives no value is said on its line and fails the command.
    long long asked = 0, none = 0;
    for (long long i = 0, a = address; i < count && a <= 0xFFFF; ++i, a += span) {
      ++asked;
      const std::size_t at = a < h.start ? 0 : offset_of(a, h.start);
      const std::size_t needed = as != nullptr ? mvtag_bytes_needed(*as, h.flags)
                                 : size == 0   ? 1
                                               : size;
      if (a < h.start || a >= end) {
        std::fprintf(t.out, "@%lld: outside the device's memory\n", a);
        ++none;
        continue;
      }
      if (at + std::max<std::size_t>(needed, 1) > length && at + needed <= memory_bytes) {
        std::fprintf(t.out, "@%lld: not in the reply (%zu of the memory's %zu bytes came)\n", a,
                     data.size() - 8, memory_bytes);
        ++none;
        continue;
      }
      if (at + needed > length) {
        std::fprintf(t.out,
                     "@%lld  %s: needs %zu bytes from address %lld; the device's memory holds "
                     "%zu bytes, %zu from there\n",
                     a, as_text.c_str(), needed, a, memory_bytes, memory_bytes - at);
        ++none;
        continue;
      }
      const unsigned char* p = memory + at;
      std::string shown, why;
      if (as != nullptr) {
        if (mvtag_decode(*as, h.flags, h.start, memory, length, static_cast<uint16_t>(a), &shown,
                         &why) != 0) {
          std::fprintf(t.out, "@%lld  %s: %s\n", a, as_text.c_str(), why.c_str());
          ++none;
          continue;
        }
        std::fprintf(t.out, "@%lld  %s = %s\n", a, as_text.c_str(), shown.c_str());
      } else if (size == 0) {
        std::fprintf(t.out, "@%lld  %d\n", a, (*p & bit_mask(a)) != 0 ? 1 : 0);
      } else {
        const uint64_t v = element_number(p, size, swap);
        const int bits = static_cast<int>(8 * size);
        const bool negative = (v >> (bits - 1) & 1) != 0;
        std::string text = std::to_string(v);
        if (negative) {
          const long long s =
              bits == 64 ? static_cast<long long>(v) : static_cast<long long>(v) - (1LL << bits);
          text += " (" + std::to_string(s) + ")";
        }
        std::fprintf(t.out, "@%lld  %s  %s\n", a, hex(p, size).c_str(), text.c_str());
      }
    }
    if (none > 0) {
      return failed(t, asked == 1 ? std::string("the address read gives no value")
                                  : std::to_string(none) + " of the " + std::to_string(asked) +
                                        " addresses read give no value");
    }
    return MVTAG_OK;
  }
  // The write: the values in element format (block_format) from ADDRESS on, as a block write.
  const std::size_t values = args.size() - 3;
  const long long span = as != nullptr ? conversion_span(*as, size) : 1;
  const std::size_t n = values * static_cast<std::size_t>(span);  // elements written
  if (address + static_cast<long long>(n) > 0x10000) {
    return usage(t, "the values pass address 65535");
  }
  // All or nothing, as the device stores a block write: a part that fits is not sent alone.
  if (address < h.start || address + static_cast<long long>(n) > end) {
    return failed(
        t, elements(static_cast<long long>(n)) + " from " + std::to_string(address) +
               (n == 1 ? " does" : " do") + " not fit the device's memory, " + elements(h.count) +
               " from " + std::to_string(h.start) +
               (h.count > 0 ? " (" + std::to_string(h.start) + ".." + std::to_string(end - 1) + ")"
                            : std::string()) +
               ": nothing written");
  }
  const std::size_t payload = size == 0 ? (n - 1) / 8 + 1 : n * size;
  if (payload > MESSAGE_MAX - 8) return usage(t, "more values than one message holds");
  const uint16_t flags = static_cast<uint16_t>((h.flags & 0xFFF0) | 0x0010 | 3);
  std::vector<unsigned char> block =
      request_block(flags, static_cast<uint16_t>(n), static_cast<uint16_t>(address), payload);
  for (std::size_t i = 0; i < values; ++i) {
    const long long a = address + static_cast<long long>(i) * span;
    const std::string& text = args[3 + i];
    unsigned char* element = block.data() + 8 + offset_of(a, address);
    const std::size_t room = block.size() - 8 - offset_of(a, address);
    std::string why;
    if (as != nullptr) {
      if (mvtag_encode(*as, flags, h.start, static_cast<uint16_t>(a), text, element, room, &why) !=
          0) {
        return failed(t, why);
      }
      continue;
    }
    long long v = 0;
    const int bits = size == 0 ? 1 : static_cast<int>(8 * size);
    const long long low = bits == 1 ? 0 : bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
    const long long high = bits == 1 ? 1 : bits == 64 ? INT64_MAX : (1LL << bits) - 1;
    if (!any_whole(text, &v) || v < low || v > high) {
      return failed(t, "'" + text + "' does not fit " +
                           (size == 0 ? std::string("a bit: give 0 or 1")
                                      : "an element of " + std::to_string(size) + " byte" +
                                            (size == 1 ? "" : "s") + ": give " +
                                            std::to_string(low) + ".." + std::to_string(high)));
    }
    if (size == 0) {
      const unsigned mask = bit_mask(a);
      *element = static_cast<unsigned char>(v ? (*element | mask) : (*element & ~mask));
      continue;
    }
    const uint64_t u = static_cast<uint64_t>(v);
    for (unsigned b = 0; b < size; ++b) {
      element[swap ? size - 1 - b : b] = static_cast<unsigned char>(u >> (8 * b));
    }
  }
  got = peer_exchange(t, link, args[0], 4, block, limit_ms, &answer, &data);
  if (got != 0) return got < 0 ? MVTAG_FAILED : got;
  // The reply names what it stored; a count or start other than the request's is not taken for
  // the whole.
  const Header stored = header_of(data.data(), (answer.type_word & 0x40) != 0);
  if (stored.count != n || stored.start != address) {
    return failed(t, "'" + args[0] + "' answered WRITE_REPLY for " + elements(stored.count) +
                         " from " + std::to_string(stored.start) + " to a write of " +
                         std::to_string(n) + " from " + std::to_string(address) +
                         ": what it stored is not known");
  }
  std::fprintf(t.out, "%s: wrote %zu element%s from %lld\n", args[0].c_str(), n, n == 1 ? "" : "s",
               address);
  return MVTAG_OK;
}

}  // namespace sb::mvtag_shared
