#include "tools/mvtag_decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_to_tag.h"
#include "convert/code_shape.h"
#include "convert/element_access.h"
#include "convert/tag_to_block.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"
#include "tools/mvtag.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

// A station and an item as loading would have made them, for one element of one block: the
// header (and so the element format) is the block's own.
struct OneItem {
  unsigned char header[8]{};
  Station station{};
  std::vector<char> text;
  BlockItem item{};

  OneItem(const MvtagConversion& c, uint16_t flags, uint16_t start, uint16_t address) {
    put_le16(header, flags);
    put_le16(header + 4, start);
    station.envelope.data = header;
    station.start = start;
    item.station = &station;
    item.kind = static_cast<uint16_t>(c.kind);
    item.address = item.base_address = item.loaded_address = address;
    item.bit_or_length = item.loaded_bit_or_length = c.parameter;
    item.conversion = c.code;
    item.descriptor = item.loaded_descriptor = 0x0C00;
    if (c.kind == TAG_MESSAGE) {
      text.assign(std::size_t{c.parameter} + 1, '\0');
      item.text = text.data();
      item.text_capacity = c.parameter;
    }
  }
};

bool whole(const std::string& text, long long low, long long high, long long* value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [at, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && at == end && begin != end && *value >= low && *value <= high;
}

}  // namespace

int mvtag_parse_conversion(const std::string& text, MvtagConversion* out, std::string* why) {
  const std::size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  long long number = 0;
  uint16_t code = conversion_by_name(name);
  if (code == 0 && whole(name, FIRST_CONVERSION, LAST_CONVERSION, &number)) {
    code = static_cast<uint16_t>(number);
  }
  if (code == 0) {
    *why = "'" + name + "' is no conversion (BIT, WORD, LONG, REAL32, TEXT, ... or 1..31)";
    return -1;
  }
  if (code == SECS1970 || is_time_record_code(code)) {
    *why = std::string(conversion_name(code)) +
           " gives dates in the catalogue's layouts, which mvtag does not read";
    return -1;
  }
  MvtagConversion c;
  c.code = code;
  const bool needs = code == BIT || code == TEXT || code == SIGNED_FIELD;
  if (colon != std::string::npos) {
    if (!whole(text.substr(colon + 1), 0, 0xFFFF, &number)) {
      *why = "'" + text + "': the number after the colon is 0..65535";
      return -1;
    }
    c.parameter = static_cast<uint16_t>(number);
  } else if (needs) {
    *why = std::string(conversion_name(code)) + " needs its " +
           (code == BIT ? "bit number" : code == TEXT ? "length" : "sign bit") + ": " +
           conversion_name(code) + ":N";
    return -1;
  }
  c.kind = code == BIT    ? int{TAG_DIGITAL}
           : code == TEXT ? int{TAG_MESSAGE}
                          : int{code_shape(code).kind};
  *out = c;
  return 0;
}

std::string mvtag_conversion_text(const MvtagConversion& c) {
  const bool numbered = c.code == BIT || c.code == TEXT || c.code == SIGNED_FIELD;
  return std::string(conversion_name(c.code)) + (numbered ? ":" + std::to_string(c.parameter) : "");
}

std::size_t mvtag_bytes_needed(const MvtagConversion& c, uint16_t flags) {
  const unsigned size = static_cast<unsigned>(flags >> 12);
  const bool swap = (flags & 0x0100) != 0;
  if (c.code == BIT) return size == 0 ? 1 : size <= 4 ? size : 0;
  if (c.code == TEXT) {
    if (swap || size <= 1) return c.parameter;
    return size == 2 || size == 4 ? whole_elements(c.parameter, size) : 0;
  }
  return code_shape(c.code).width;
}

int mvtag_decode(const MvtagConversion& c, uint16_t flags, uint16_t start,
                 const unsigned char* payload, std::size_t length, uint16_t address,
                 std::string* value, std::string* why) {
  OneItem one(c, flags, start, address);
  const unsigned size = static_cast<unsigned>(flags >> 12);
  // Where the task places the element: (address - start) x size, bits / 8.
  const std::size_t offset = size == 0 ? (address - start) / 8u
                                       : std::size_t(uint16_t(address - start)) * size;
  if (address < start || offset >= length) {
    *why = "address " + std::to_string(address) + " lies outside the block (" +
           std::to_string(start) + " on, " + std::to_string(length) + " payload bytes)";
    return -1;
  }
  const std::size_t needed = mvtag_bytes_needed(c, flags);
  if (needed > length - offset) {
    *why = mvtag_conversion_text(c) + " at address " + std::to_string(address) + " needs " +
           std::to_string(needed) + " bytes; the block has " + std::to_string(length - offset) +
           " from there, " + std::to_string(length) + " in all";
    return -1;
  }
  // A conversion that gives no value leaves the slot (a text its buffer) as it was: two fillings
  // tell that apart from any value, which cannot equal both.
  TaskValue slot{};
  bool given = false;
  for (const unsigned char fill : {0xA5, 0x5A}) {
    if (c.kind == TAG_MESSAGE) {
      std::fill(one.text.begin(), one.text.end(), static_cast<char>(fill));
      message_slot_put(slot.bytes, MessageValue{one.item.text, c.parameter, 0});
    } else {
      std::memset(slot.bytes, fill, sizeof slot.bytes);
    }
    block_to_tag(slot.bytes, payload + offset, length - offset, one.item);
    if (c.kind == TAG_MESSAGE) {
      for (const char ch : one.text) given = given || static_cast<unsigned char>(ch) != fill;
    } else {
      for (std::size_t i = 0; i < value_slot_size(c.kind); ++i) {
        given = given || slot.bytes[i] != fill;
      }
    }
  }
  if (!given) {
    *why = mvtag_conversion_text(c) + " gives no value at address " + std::to_string(address) +
           " in " +
           (size == 0 ? std::string("a bit-addressed block")
                      : std::to_string(size) + "-byte elements" +
                            ((flags & 0x0100) != 0 ? " with swap" : " without swap"));
    return -1;
  }
  switch (c.kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG: {
      int16_t word;
      std::memcpy(&word, slot.bytes, 2);
      *value = mvtag_number_text(c.kind, c.kind == TAG_DIGITAL ? (word != 0) : word);
      return 0;
    }
    case TAG_LONG: {
      int32_t n;
      std::memcpy(&n, slot.bytes, 4);
      *value = mvtag_number_text(c.kind, n);
      return 0;
    }
    case TAG_REAL: {
      double d;
      std::memcpy(&d, slot.bytes, 8);
      *value = mvtag_number_text(c.kind, d);
      return 0;
    }
    default: {
      // The tag holds the text up to its first zero byte; the zeros after it are the task's
      // filling, not the device's bytes.
      const MessageValue m = message_slot_get(slot.bytes);
      const std::string bytes(m.text ? m.text : "", m.text ? m.length : 0);
      const std::string text = bytes.substr(0, bytes.find('\0'));
      *value = mvtag_quoted(text);
      if (text.size() < c.parameter) {
        *value += " (a zero byte ends it: " + std::to_string(text.size()) + " of " +
                  std::to_string(c.parameter) + " bytes)";
      }
      return 0;
    }
  }
}

int mvtag_encode(const MvtagConversion& c, uint16_t flags, uint16_t start, uint16_t address,
                 const std::string& text, unsigned char* element, std::size_t room,
                 std::string* why) {
  OneItem one(c, flags, start, address);
  TaskValue slot{};
  long long n = 0;
  const std::string bad = "'" + text + "' is not a value for " + conversion_name(c.code) + ": ";
  switch (c.kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG: {
      const bool digital = c.kind == TAG_DIGITAL;
      if (!whole(text, digital ? 0 : -32768, digital ? 1 : 32767, &n)) {
        *why = bad + (digital ? "give 0 or 1" : "give a whole number from -32768 to 32767");
        return -1;
      }
      const int16_t word = static_cast<int16_t>(n);
      std::memcpy(slot.bytes, &word, 2);
      break;
    }
    case TAG_LONG: {
      if (!whole(text, INT32_MIN, INT32_MAX, &n)) {
        *why = bad + "give a whole number from -2147483648 to 2147483647";
        return -1;
      }
      const int32_t whole32 = static_cast<int32_t>(n);
      std::memcpy(slot.bytes, &whole32, 4);
      break;
    }
    case TAG_REAL: {
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(d)) {
        *why = bad + "give a finite number";
        return -1;
      }
      std::memcpy(slot.bytes, &d, 8);
      break;
    }
    default: {
      if (text.size() > c.parameter || text.find('\0') != std::string::npos) {
        *why = bad + "at most " + std::to_string(c.parameter) + " characters";
        return -1;
      }
      std::memcpy(one.item.text, text.data(), text.size());
      message_slot_put(slot.bytes, MessageValue{one.item.text, c.parameter,
                                                static_cast<uint16_t>(text.size())});
    }
  }
  tag_to_block(element, room, slot.bytes, one.item);
  return 0;
}

}  // namespace sb
