// The kernel service's frames: what crosses the local socket between a client process (the task,
// a peer, mvtag) and the process that holds the kernel. Byte by byte in docs/kernel-service.md.
//
// Every frame is a 12-byte header and a payload, all little-endian:
//   0 u32 payload length   4 u32 request id   8 u16 operation   10 i16 task id
// A reply carries the request's id and task id and the operation with REPLY_BIT set; a frame
// that could not be taken gives an error frame (operation OP_ERROR) instead.
//
// Readers never trust a length: WireReader is the one place where a read is bounded; a read past
// the end yields zeros and marks the reader bad, which the caller checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
// Largest payload taken: a full list of 65535 message values of 255 characters fits, and a
// length beyond it is refused before anything is allocated.
inline constexpr uint32_t FRAME_PAYLOAD_MAX = 1u << 24;
inline constexpr uint16_t REPLY_BIT = 0x8000;
inline constexpr uint16_t OP_ERROR = 0xFFFF;
// Envelopes of one MV_QUERY_MBX reply at most: a client asks again from first + number.
inline constexpr uint32_t QUERY_RECORDS_MAX = 4096;
inline constexpr std::size_t WIRE_ENVELOPE_SIZE = 18;

enum ServiceOperation : uint16_t {
  OP_REGISTER = 1,
  OP_GET_TASK_INFO = 2,
  OP_TEST_TERM = 3,
  OP_EXIT = 4,
  OP_GET_ERRNO = 5,
  OP_CHG_WAIT = 6,
  OP_CHREAD = 7,
  OP_WAKE_CODE = 8,
  OP_READ = 9,
  OP_WRITE = 10,
  OP_F_WRITE = 11,
  OP_SET_CHG = 12,
  OP_CLEAR_CHG = 13,
  OP_TAG_TYPE = 14,
  OP_COUNT_MBX = 15,
  OP_QUERY_MBX = 16,
  OP_READ_MBX = 17,
  OP_WRITE_MBX = 18,
  // The host side, for the operator's tool and tests.
  OP_HOST_LIST_TAGS = 64,
  OP_HOST_READ = 65,
  OP_HOST_WRITE_NUMBER = 66,
  OP_HOST_WRITE_TEXT = 67,
  OP_HOST_STOP = 68,
  OP_HOST_WAKE = 69,
  OP_HOST_FAIL = 70,
  OP_HOST_MAILBOX = 71,
  OP_HOST_SEND = 72,
  OP_HOST_ENVIRONMENT = 73,
};

// The launcher's variables that a task started beside a served kernel takes from the serving
// process when its own environment lacks them, as the platform's launcher would hand them over.
inline constexpr const char* LAUNCHER_VARIABLES[] = {
    "MVNAME", "MVDOMAIN", "MVUSER", "MVAPP", "MVBIN", "MVPATH", "MVHOME", "MVCODEPAGE", "TZ"};

// Why a frame was refused (u16 of an error frame's payload, then the operation refused).
enum FrameError : uint16_t {
  FRAME_BAD_LENGTH = 1,  // payload length beyond FRAME_PAYLOAD_MAX: the connection closes
  FRAME_UNKNOWN_OPERATION = 2,
  FRAME_BAD_PAYLOAD = 3,   // too short, too long or inconsistent for the operation
  FRAME_NOT_OWN_TASK = 4,  // a task id that this connection did not register
  // No room for the frame or the connection now (the service's bounds on connections and on
  // bytes buffered): the connection closes. Refusing a connection, the service sends it before
  // any request with request id 0 and operation 0.
  FRAME_NO_ROOM = 5,
};

struct FrameHeader {
  uint32_t length = 0;
  uint32_t request = 0;
  uint16_t operation = 0;
  int16_t task = 0;
};

// Reads a header from 12 bytes (no check of the length against the maximum: the caller decides).
FrameHeader frame_header_get(const unsigned char* bytes);
void frame_header_put(unsigned char* bytes, const FrameHeader& header);

// A bounded reader over a payload.
struct WireReader {
  const unsigned char* at;
  std::size_t left;
  bool bad;
};
WireReader wire_reader(const unsigned char* bytes, std::size_t size);
uint8_t wire_u8(WireReader& r);
uint16_t wire_u16(WireReader& r);
uint32_t wire_u32(WireReader& r);
uint64_t wire_u64(WireReader& r);
TagRef wire_ref(WireReader& r);
// `n` bytes in place, or null (and bad) when fewer are left.
const unsigned char* wire_bytes(WireReader& r, std::size_t n);
// A text of u16 length and bytes; 0xFFFF stands for no text (*present false).
std::string wire_text(WireReader& r, bool* present = nullptr);
// True when the payload was read exactly: nothing short, nothing left over.
inline bool wire_done(const WireReader& r) {
  return !r.bad && r.left == 0;
}

// Appending writer over a frame under construction.
using WireBuffer = std::vector<unsigned char>;
void wire_put_u8(WireBuffer& b, uint8_t v);
void wire_put_u16(WireBuffer& b, uint16_t v);
void wire_put_u32(WireBuffer& b, uint32_t v);
void wire_put_u64(WireBuffer& b, uint64_t v);
void wire_put_ref(WireBuffer& b, TagRef ref);
void wire_put_bytes(WireBuffer& b, const void* bytes, std::size_t n);
// Texts longer than 0xFFFE bytes are cut; null puts 0xFFFF.
void wire_put_text(WireBuffer& b, const char* text);
void wire_put_text(WireBuffer& b, const std::string& text);

// Starts a frame in `b` (cleared) with room for the header; frame_finish writes the header with
// the payload's length.
void frame_start(WireBuffer& b);
void frame_finish(WireBuffer& b, uint32_t request, uint16_t operation, int16_t task);

// The envelope without its data address (18 bytes): capacity, length, reserved_a, reserved_b,
// type_word, request_node, mailbox table, mailbox index, sender.
void wire_put_envelope(WireBuffer& b, const MailboxEnvelope& envelope);
MailboxEnvelope wire_envelope(WireReader& r);  // data null

// A value slot of a packed list (host order, as the caller's list holds it) on the wire, for the
// numeric kinds and mailboxes: 2 bytes for digital, analog and mailbox, 8 real, 4 long; 0 for a
// message or an unknown table (those have forms of their own).
std::size_t wire_number_size(int table);
void wire_put_number_slot(WireBuffer& b, int table, const unsigned char* slot);
void wire_number_slot(WireReader& r, int table, unsigned char* slot);

}  // namespace sb
