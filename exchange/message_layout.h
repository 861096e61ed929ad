// The layout of the messages exchanged with peer tasks through mailboxes.
//
// A message is a MailboxEnvelope (platform/mvkernel/mvkernel.h) and the data block it points
// to: an 8-byte BlockHeader of four little-endian 16-bit words, then the payload. This module
// holds the header's words and bit fields (those of the element format come from
// convert/block_header.h and are part of this header's names), the envelope's type_word
// fields, the message types, the length and payload offset rules, the error reply layout and
// the error numbers of the exchange. The header is only ever read and written as bytes of the data block, through the
// get_/put_ functions below; the caller has bounded the block to at least BLOCK_HEADER_SIZE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/records.h"
#include "convert/block_header.h"  // the header words and header_flags fields, re-exported

namespace sb {

// ---- Data block header ---------------------------------------------------------------------

// The header's word offsets, PAYLOAD_OFFSET, WordField with field_get/field_put, the HF_* fields
// of header_flags and FORMAT_CURRENT are in convert/block_header.h, included above: conversion
// reads the element format from them and sits below the exchange.

inline constexpr uint16_t NO_DESCRIPTOR = 0x0C00;

// The header's words as numbers (a decoded copy, never an overlay on the block).
struct BlockHeader {
  uint16_t header_flags;
  uint16_t count;
  uint16_t start;
  uint16_t descriptor;
};

BlockHeader get_block_header(const unsigned char* block);
void put_block_header(unsigned char* block, const BlockHeader& header);

uint16_t get_header_flags(const unsigned char* block);
uint16_t get_header_count(const unsigned char* block);
uint16_t get_header_start(const unsigned char* block);
uint16_t get_header_descriptor(const unsigned char* block);
void put_header_flags(unsigned char* block, uint16_t flags);
void put_header_count(unsigned char* block, uint16_t count);
void put_header_start(unsigned char* block, uint16_t start);
void put_header_descriptor(unsigned char* block, uint16_t descriptor);

// One header_flags field of the block, read or replaced in place.
unsigned get_header_field(const unsigned char* block, WordField field);
void put_header_field(unsigned char* block, WordField field, unsigned value);

// Envelope type_word. Bits 4, 5 and 7 are carried unchanged.
inline constexpr WordField TW_MSG_TYPE{0x000F, 0};
inline constexpr WordField TW_SWAPPED{0x0040, 6};  // the sender's header words are byte-swapped
inline constexpr WordField TW_NODE{0xFF00, 8};     // node number of the sender
// Envelope request_node: the low byte names the requesting node; the high byte is carried.
inline constexpr WordField RN_NODE{0x00FF, 0};

// Both reserved envelope words on every send.
inline constexpr uint16_t ENVELOPE_RESERVED = 0xFFFF;

// ---- Message types -------------------------------------------------------------------------

enum MessageType : uint16_t {
  QUERY = 0,
  QUERY_REPLY = 1,
  READ_REQUEST = 2,
  READ_REPLY = 3,
  WRITE_REQUEST = 4,
  WRITE_REPLY = 5,
  RECEIVE = 7,
  QUERY_ERROR = 9,
  READ_ERROR = 11,
  WRITE_ERROR = 13,
  RECEIVE_ERROR = 15,
};

// "QUERY" ... "RECEIVE_ERROR" for the named types; "" for the types 6, 8, 10, 12, 14 and for
// anything above 15.
const char* message_type_name(unsigned msg_type);

// Types 6, 8, 10, 12 and 14 are never sent (error 50).
bool message_type_sendable(unsigned msg_type);
// Types 8, 10, 12 and 14 are dropped when received (error 50); 6 goes to its station.
bool message_type_dropped_on_receipt(unsigned msg_type);

// The error reply type of a request: QUERY 9, READ_REQUEST 11, WRITE_REQUEST 13; -1 for any
// other type (no error reply is sent for it).
int error_reply_type(unsigned msg_type);

// ---- Length and payload rules --------------------------------------------------------------

// `length` of a message as sent (16-bit arithmetic, so a huge block wraps as it does on the
// wire; callers bound `count` against their block first):
//   QUERY, QUERY_REPLY        8 + count (the name length)
//   READ_REQUEST, WRITE_REPLY 8
//   3, 4, 7, 9, 11, 13, 15    size_class 0: 9 + count / 8; else 8 + size_class * count
// 0 for the types that are never sent (6, 8, 10, 12, 14) and for anything above 15.
// size_class here and below is the 4-bit header field; bits above it are ignored.
uint16_t message_length(unsigned msg_type, uint16_t count, unsigned size_class);

// Byte offset in the payload of the element with address `address` in a block whose first
// address is `base`: (address - base) * size_class, or (address - base) / 8 for a
// bit-addressed block (size_class 0), truncated toward zero. Negative when address < base;
// the caller checks the offset against its block.
int32_t element_offset(uint16_t address, uint16_t base, unsigned size_class);

// ---- Error replies -------------------------------------------------------------------------

// An error reply sent by the task: count 2, size_class 2, the error number at offset 8 and a
// zero word at offset 10.
inline constexpr std::size_t ERROR_REPLY_SIZE = 12;
inline constexpr uint16_t ERROR_REPLY_COUNT = 2;
inline constexpr unsigned ERROR_REPLY_SIZE_CLASS = 2;
inline constexpr std::size_t ERROR_NUMBER_OFFSET = PAYLOAD_OFFSET;

// ---- Error numbers and station status values -----------------------------------------------

inline constexpr int EXCH_E_NOMEMORY = 2;        // memory was not available
inline constexpr int EXCH_E_MSG_TYPE = 50;       // message type not allowed
inline constexpr int EXCH_E_NO_RECORD = 52;      // MV_QUERY_MBX gave no record for the position
inline constexpr int EXCH_E_DEST_MAILBOX = 54;   // the destination mailbox is not a valid tag
inline constexpr int EXCH_E_MAILBOX = 55;        // the envelope's mailbox is not a valid tag
inline constexpr int EXCH_E_NOT_ACCEPTED = 59;   // the request type is not served (sent)
inline constexpr int EXCH_E_POSITION = 60;       // the position is not below held_count
inline constexpr int EXCH_E_UNKNOWN_NAME = 61;   // name not in the object table (sent for queries)
inline constexpr int EXCH_E_NO_STATION = 62;     // no station has the mailbox (sent)
inline constexpr int EXCH_E_NO_BUFFER = 63;      // the station has no buffer for the message

// Values of a station's status tag besides 0 (success) and a peer's error number.
inline constexpr int STATUS_KERNEL_BASE = 400;   // + the kernel's error code
inline constexpr int STATUS_MAILBOX_FULL = 469;  // the destination mailbox holds max_queued

}  // namespace sb
