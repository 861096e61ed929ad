/*
 * Converts frame headers, numbers, tag references, texts and mailbox envelopes to little-endian
 * bytes and back. A frame is built by frame_start, then the wire_put_ calls that append the
 * payload, then frame_finish, which fills in the header. Payload reads all pass through
 * wire_bytes, whose failure mark stays set, so a caller can decode a whole payload and test the
 * reader once. Fields carry no tags on the wire, so each writer and its reader must keep the same
 * order and widths.
 */
#include "platform/mvkernel/service_wire.h"

#include <cstring>

#include "platform/bytes/endian.h"

namespace sb {

// Reads without a bound, so the caller must already hold FRAME_HEADER_SIZE bytes. The task travels
// as an unsigned word and gets its sign back here: 0xFFFF becomes -1.
FrameHeader frame_header_get(const unsigned char* bytes) {
  FrameHeader h;
  h.length = get_le32(bytes);
  h.request = get_le32(bytes + 4);
  h.operation = get_le16(bytes + 8);
  h.task = static_cast<int16_t>(get_le16(bytes + 10));
  return h;
}

void frame_header_put(unsigned char* bytes, const FrameHeader& header) {
  put_le32(bytes, header.length);
  put_le32(bytes + 4, header.request);
  put_le16(bytes + 8, header.operation);
  put_le16(bytes + 10, static_cast<uint16_t>(header.task));
}

// A null payload counts as empty whatever size is given, so the first read of a field fails
// instead of touching memory.
WireReader wire_reader(const unsigned char* bytes, std::size_t size) {
  return WireReader{bytes, bytes ? size : 0, false};
}

// The result points into the payload and lasts only as long as that buffer. Clearing left makes a
// failure final: with 3 bytes left, a wire_u32 fails, and a wire_u8 after it fails too instead of
// picking up a stray byte.
const unsigned char* wire_bytes(WireReader& r, std::size_t n) {
  if (r.bad || n > r.left) {
    r.bad = true;
    r.left = 0;
    return nullptr;
  }
  const unsigned char* at = r.at;
  r.at += n;
  r.left -= n;
  return at;
}

uint8_t wire_u8(WireReader& r) {
  const unsigned char* p = wire_bytes(r, 1);
  return p ? p[0] : 0;
}
uint16_t wire_u16(WireReader& r) {
  const unsigned char* p = wire_bytes(r, 2);
  return p ? get_le16(p) : 0;
}
uint32_t wire_u32(WireReader& r) {
  const unsigned char* p = wire_bytes(r, 4);
  return p ? get_le32(p) : 0;
}
uint64_t wire_u64(WireReader& r) {
  const unsigned char* p = wire_bytes(r, 8);
  return p ? get_le64(p) : 0;
}
TagRef wire_ref(WireReader& r) {
  const uint16_t table = wire_u16(r);
  const uint16_t index = wire_u16(r);
  return TagRef{table, index};
}

std::string wire_text(WireReader& r, bool* present) {
  const uint16_t n = wire_u16(r);
  // This speaks for the length word only. A text whose bytes run past the end still sets *present
  // to true and comes back empty, with the reader marked bad.
  if (present) *present = !r.bad && n != 0xFFFF;
  if (n == 0xFFFF) return std::string();
  const unsigned char* p = wire_bytes(r, n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

void wire_put_u8(WireBuffer& b, uint8_t v) {
  b.push_back(v);
}
void wire_put_u16(WireBuffer& b, uint16_t v) {
  unsigned char p[2];
  put_le16(p, v);
  b.insert(b.end(), p, p + 2);
}
void wire_put_u32(WireBuffer& b, uint32_t v) {
  unsigned char p[4];
  put_le32(p, v);
  b.insert(b.end(), p, p + 4);
}
void wire_put_u64(WireBuffer& b, uint64_t v) {
  unsigned char p[8];
  put_le64(p, v);
  b.insert(b.end(), p, p + 8);
}
void wire_put_ref(WireBuffer& b, TagRef ref) {
  wire_put_u16(b, ref.table);
  wire_put_u16(b, ref.index);
}
void wire_put_bytes(WireBuffer& b, const void* bytes, std::size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  b.insert(b.end(), p, p + n);
}
void wire_put_text(WireBuffer& b, const char* text) {
  if (text == nullptr) {
    wire_put_u16(b, 0xFFFF);
    return;
  }
  std::size_t n = std::strlen(text);
  // 0xFFFF is taken as the mark for no text, so the longest length is 0xFFFE: a text of 70000
  // bytes goes out as its first 65534.
  if (n > 0xFFFE) n = 0xFFFE;
  wire_put_u16(b, static_cast<uint16_t>(n));
  wire_put_bytes(b, text, n);
}
// Has no form for an absent text: an empty string goes out as length 0. Zero bytes inside the
// string are kept, which the strlen of the other overload would stop at.
void wire_put_text(WireBuffer& b, const std::string& text) {
  const std::size_t n = text.size() > 0xFFFE ? 0xFFFE : text.size();
  wire_put_u16(b, static_cast<uint16_t>(n));
  wire_put_bytes(b, text.data(), n);
}

void frame_start(WireBuffer& b) {
  b.clear();
  b.resize(FRAME_HEADER_SIZE);
}

// Call it once the payload is complete, on a buffer begun with frame_start; the subtraction relies
// on the header's room being there. A buffer of 18 bytes gives a length of 6.
void frame_finish(WireBuffer& b, uint32_t request, uint16_t operation, int16_t task) {
  FrameHeader h;
  h.length = static_cast<uint32_t>(b.size() - FRAME_HEADER_SIZE);
  h.request = request;
  h.operation = operation;
  h.task = task;
  frame_header_put(b.data(), h);
}

// Nine 16-bit words make the 18 bytes of WIRE_ENVELOPE_SIZE. The data pointer stays behind, as an
// address means nothing in another process.
void wire_put_envelope(WireBuffer& b, const MailboxEnvelope& e) {
  wire_put_u16(b, e.capacity);
  wire_put_u16(b, e.length);
  wire_put_u16(b, e.reserved_a);
  wire_put_u16(b, e.reserved_b);
  wire_put_u16(b, e.type_word);
  wire_put_u16(b, e.request_node);
  wire_put_ref(b, e.mailbox);
  wire_put_u16(b, static_cast<uint16_t>(e.sender));
}

MailboxEnvelope wire_envelope(WireReader& r) {
  MailboxEnvelope e{};
  e.data = nullptr;
  e.capacity = wire_u16(r);
  e.length = wire_u16(r);
  e.reserved_a = wire_u16(r);
  e.reserved_b = wire_u16(r);
  e.type_word = wire_u16(r);
  e.request_node = wire_u16(r);
  e.mailbox = wire_ref(r);
  e.sender = static_cast<int16_t>(wire_u16(r));
  return e;
}

// Both slot functions below switch on this width, so they agree on each table's form. For a width
// of 0 they move no bytes and leave the slot as it was.
std::size_t wire_number_size(int table) {
  switch (table) {
    case TAG_DIGITAL:
    case TAG_ANALOG:
    case MAILBOX_TABLE:
      return 2;
    case TAG_REAL:
      return 8;
    case TAG_LONG:
      return 4;
    default:
      return 0;
  }
}

// Slots lie packed and may be unaligned, for example a long at offset 2 after an analog, hence
// memcpy instead of a cast. A real crosses as its 64 bits, unchanged by any conversion.
void wire_put_number_slot(WireBuffer& b, int table, const unsigned char* slot) {
  switch (wire_number_size(table)) {
    case 2: {
      uint16_t v;
      std::memcpy(&v, slot, 2);
      wire_put_u16(b, v);
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, slot, 4);
      wire_put_u32(b, v);
      break;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, slot, 8);
      wire_put_u64(b, v);
      break;
    }
    default:
      break;
  }
}

// A short payload stores zeros in the slot, so check the reader before using the values.
void wire_number_slot(WireReader& r, int table, unsigned char* slot) {
  switch (wire_number_size(table)) {
    case 2: {
      const uint16_t v = wire_u16(r);
      std::memcpy(slot, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = wire_u32(r);
      std::memcpy(slot, &v, 4);
      break;
    }
    case 8: {
      const uint64_t v = wire_u64(r);
      std::memcpy(slot, &v, 8);
      break;
    }
    default:
      break;
  }
}

}  // namespace sb
