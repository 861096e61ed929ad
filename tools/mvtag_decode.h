// A block's payload as the task's conversions read and write it, for mvtag's `--as CONVERSION`:
// the element of an address decoded by the same block_to_tag the task stores replies with, and
// a value encoded by the same tag_to_block its writes use, under the block's header flags.
//
// A conversion is named as ctbuild takes it ("WORD", "real32_ws", a number 1..31), with the
// item's bit_or_length after a colon where the code needs one: "BIT:3" (the bit number), "TEXT:10"
// (the length), "SIGNED_FIELD:11" (the sign bit). The value is of the code's own kind: digital
// for BIT, analog, long or real for the fixed-width codes, a text for TEXT. SECS1970 and
// TIM0..TIM9 give dates in the catalogue's layouts, which mvtag does not load: refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sb {

struct MvtagConversion {
  uint16_t code = 0;
  uint16_t parameter = 0;  // bit_or_length
  int kind = 0;            // the tag kind the value is read as
};

// 0, or -1 with a one-line reason in *why.
int mvtag_parse_conversion(const std::string& text, MvtagConversion* out, std::string* why);

// The conversion as it was named: the code's name, with ":N" for BIT, TEXT and SIGNED_FIELD.
std::string mvtag_conversion_text(const MvtagConversion& conversion);

// Bytes that the conversion reads from its element's first byte under header flags `flags`:
// the code's width, a BIT's element, a TEXT's length in whole elements where the elements are
// reversed. 0 where the element format takes no such value (a TEXT on unswapped 8-byte
// elements, a BIT on 8-byte ones), which gives no value whatever the bytes.
std::size_t mvtag_bytes_needed(const MvtagConversion& conversion, uint16_t flags);

// The element of `address` in a block with header flags `flags` whose payload (`length` bytes)
// starts at address `start`, as mvtag prints a value of the kind: a TEXT as the tag would hold
// it, up to its first zero byte (said when one cut it short). 0, or -1 with the reason (the
// address outside the payload, bytes that pass its end, a code that gives nothing there) in
// *why.
int mvtag_decode(const MvtagConversion& conversion, uint16_t flags, uint16_t start,
                 const unsigned char* payload, std::size_t length, uint16_t address,
                 std::string* value, std::string* why);

// Encodes `text` (a value of the conversion's kind) into the element at `element`, `room`
// bytes from there to the block's end, under `flags`; bits of a bit-addressed block at
// (address - start) mod 8. 0, or -1 with the reason in *why.
int mvtag_encode(const MvtagConversion& conversion, uint16_t flags, uint16_t start,
                 uint16_t address, const std::string& text, unsigned char* element,
                 std::size_t room, std::string* why);

}  // namespace sb
