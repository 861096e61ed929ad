/*
 * Reads and writes the block header word by word and works out the numeric rules for message
 * types, lengths and element offsets. The whole-header functions and the bit-field functions all
 * go through the single-word accessors, so byte order and word positions are settled in one place.
 * Nothing here keeps state or checks a pointer or block size. The rules for types, lengths and
 * offsets work on plain numbers and never touch a block.
 */
#include "exchange/message_layout.h"

#include "platform/bytes/endian.h"

namespace sb {

// The initialisers follow the declaration order of BlockHeader; all four are uint16_t, so a
// swapped pair would still compile.
BlockHeader get_block_header(const unsigned char* block) {
  return BlockHeader{get_header_flags(block), get_header_count(block), get_header_start(block),
                     get_header_descriptor(block)};
}

void put_block_header(unsigned char* block, const BlockHeader& header) {
  put_header_flags(block, header.header_flags);
  put_header_count(block, header.count);
  put_header_start(block, header.start);
  put_header_descriptor(block, header.descriptor);
}

uint16_t get_header_flags(const unsigned char* block) {
  return get_le16(block + HEADER_FLAGS_OFFSET);
}
uint16_t get_header_count(const unsigned char* block) {
  return get_le16(block + HEADER_COUNT_OFFSET);
}
uint16_t get_header_start(const unsigned char* block) {
  return get_le16(block + HEADER_START_OFFSET);
}
uint16_t get_header_descriptor(const unsigned char* block) {
  return get_le16(block + HEADER_DESCRIPTOR_OFFSET);
}
void put_header_flags(unsigned char* block, uint16_t flags) {
  put_le16(block + HEADER_FLAGS_OFFSET, flags);
}
void put_header_count(unsigned char* block, uint16_t count) {
  put_le16(block + HEADER_COUNT_OFFSET, count);
}
void put_header_start(unsigned char* block, uint16_t start) {
  put_le16(block + HEADER_START_OFFSET, start);
}
void put_header_descriptor(unsigned char* block, uint16_t descriptor) {
  put_le16(block + HEADER_DESCRIPTOR_OFFSET, descriptor);
}

unsigned get_header_field(const unsigned char* block, WordField field) {
  return field_get(get_header_flags(block), field);
}

// Reads the flags word, changes one field and writes the word back, so the neighbouring bits
// survive. A value too wide for the field loses its high bits.
void put_header_field(unsigned char* block, WordField field, unsigned value) {
  put_header_flags(block, field_put(get_header_flags(block), field, value));
}

const char* message_type_name(unsigned msg_type) {
  switch (msg_type) {
    case QUERY: return "QUERY";
    case QUERY_REPLY: return "QUERY_REPLY";
    case READ_REQUEST: return "READ_REQUEST";
    case READ_REPLY: return "READ_REPLY";
    case WRITE_REQUEST: return "WRITE_REQUEST";
    case WRITE_REPLY: return "WRITE_REPLY";
    case RECEIVE: return "RECEIVE";
    case QUERY_ERROR: return "QUERY_ERROR";
    case READ_ERROR: return "READ_ERROR";
    case WRITE_ERROR: return "WRITE_ERROR";
    case RECEIVE_ERROR: return "RECEIVE_ERROR";
    default: return "";
  }
}

bool message_type_sendable(unsigned msg_type) {
  // The even types from 6 up are refused; 2 and 4 pass because they lie below 6.
  return msg_type <= 15 && !(msg_type >= 6 && msg_type % 2 == 0);
}

bool message_type_dropped_on_receipt(unsigned msg_type) {
  return msg_type >= 8 && msg_type <= 14 && msg_type % 2 == 0;
}

int error_reply_type(unsigned msg_type) {
  switch (msg_type) {
    case QUERY:
    case READ_REQUEST:
    case WRITE_REQUEST:
      // Works because each error type is its request's number plus 9, for example READ_REQUEST 2
      // gives 11.
      return static_cast<int>(msg_type) + 9;
    default:
      return -1;
  }
}

uint16_t message_length(unsigned msg_type, uint16_t count, unsigned size_class) {
  switch (msg_type) {
    case QUERY:
    case QUERY_REPLY:
      return static_cast<uint16_t>(BLOCK_HEADER_SIZE + count);
    case READ_REQUEST:
    case WRITE_REPLY:
      return static_cast<uint16_t>(BLOCK_HEADER_SIZE);
    case READ_REPLY:
    case WRITE_REQUEST:
    case RECEIVE:
    case QUERY_ERROR:
    case READ_ERROR:
    case WRITE_ERROR:
    case RECEIVE_ERROR:
      // A bit-addressed block always carries one byte more than count / 8: enough for any
      // count, one spare when count is a multiple of 8.
      if ((size_class & 0xF) == 0) return static_cast<uint16_t>(BLOCK_HEADER_SIZE + 1 + count / 8);
      // Masking comes first: size_class 0x12 counts as 2, so 3 elements give 8 + 2 * 3 = 14.
      return static_cast<uint16_t>(BLOCK_HEADER_SIZE + (size_class & 0xF) * count);
    default:
      return 0;
  }
}

// The offset is (address - base) times a factor of size_class, or 0.125 for bits, cut to an
// integer. With integers the product is exact and the division truncates toward zero like
// the cut, so both agree over every 16-bit address and base (element_offset_test).
int32_t element_offset(uint16_t address, uint16_t base, unsigned size_class) {
  // Widened to signed 32 bits before subtracting, so address 3 with base 10 gives -7 instead of
  // wrapping.
  const int32_t distance = int32_t{address} - int32_t{base};
  // Division, not a shift: -7 / 8 is 0, where an arithmetic shift right by 3 would give -1.
  if ((size_class & 0xF) == 0) return distance / 8;
  return distance * static_cast<int32_t>(size_class & 0xF);
}

}  // namespace sb
