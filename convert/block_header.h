// The words of a data block's 8-byte header that say how its elements are laid out: where each
// header word lies, the bit fields of header_flags (element size class, byte order, bit
// numbering) and the small bit-field helpers that read and replace them.
//
// Conversion reads the element format from these words and the exchange builds and checks whole
// headers with them, so they live here, below both: exchange/message_layout.h includes this
// header and adds the rest of the message layout (envelope fields, message types, lengths,
// error replies). Everything here is inline; the header is only ever read and written as bytes
// of the data block (platform/bytes/endian.h), never overlaid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sb {

// ---- Data block header ---------------------------------------------------------------------

inline constexpr std::size_t BLOCK_HEADER_SIZE = 8;
inline constexpr std::size_t HEADER_FLAGS_OFFSET = 0;
inline constexpr std::size_t HEADER_COUNT_OFFSET = 2;       // elements in the payload
inline constexpr std::size_t HEADER_START_OFFSET = 4;       // address of the first element
inline constexpr std::size_t HEADER_DESCRIPTOR_OFFSET = 6;  // value descriptor of an item write
inline constexpr std::size_t PAYLOAD_OFFSET = BLOCK_HEADER_SIZE;

// ---- Bit fields of a 16-bit word -----------------------------------------------------------

struct WordField {
  uint16_t mask;  // the field's bits in place
  int shift;      // position of its lowest bit
};

// The field's value, shifted down.
inline constexpr unsigned field_get(uint16_t word, WordField field) {
  return static_cast<unsigned>(word & field.mask) >> field.shift;
}
// The word with the field replaced by the low bits of `value` that fit; other bits unchanged.
inline constexpr uint16_t field_put(uint16_t word, WordField field, unsigned value) {
  return static_cast<uint16_t>((word & ~field.mask) | ((value << field.shift) & field.mask));
}

// header_flags. Bits 5-7 have no meaning here and are carried unchanged.
inline constexpr WordField HF_FORMAT{0x000F, 0};        // always FORMAT_CURRENT when sent
inline constexpr WordField HF_BLOCK_FORMAT{0x0010, 4};  // item write payload in element format
inline constexpr WordField HF_SWAP{0x0100, 8};          // device words: high byte first
inline constexpr WordField HF_LSB_FIRST{0x0200, 9};     // bit n = mask 1 << n; else from the MSB
inline constexpr WordField HF_FLAG10{0x0400, 10};       // carried from the peer's QUERY_REPLY
inline constexpr WordField HF_BIT_ORIGIN1{0x0800, 11};  // item bit numbers start at 1
inline constexpr WordField HF_SIZE_CLASS{0xF000, 12};   // bytes per element; 0 = bit-addressed

inline constexpr unsigned FORMAT_CURRENT = 3;

}  // namespace sb
