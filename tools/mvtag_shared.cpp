#include "tools/mvtag_shared.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "config/conversion_code.h"
#include "convert/code_shape.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/service_client.h"
#include "tools/cli_args.h"
#include "tools/mvtag.h"

namespace sb::mvtag_shared {

int failed(const Tool& t, const std::string& why) {
  std::fprintf(t.err, "mvtag: %s\n", why.c_str());
  return MVTAG_FAILED;
}

int usage(const Tool& t, const std::string& why) {
  return cli_usage_error(t.err, "mvtag", why);
}

const char* kind_name(int kind) {
  static const char* const names[] = {"digital", "analog", "real", "message", "long", "mailbox"};
  return kind >= 0 && kind <= 5 ? names[kind] : "?";
}

// One host call; -1 (after saying so) when the service is not there.
int host_call(const Tool& t, uint16_t op, WireBuffer& frame, WireBuffer* reply) {
  const int got = service_call(op, -1, frame, reply);
  if (got < 0) return failed(t, "the kernel service went away"), -1;
  if (got > 0) return failed(t, "the kernel service refused the request"), -1;
  return 0;
}

int32_t get_i32(WireReader& r) {
  return static_cast<int32_t>(wire_u32(r));
}

int list_tags(const Tool& t, std::vector<TagInfo>* tags) {
  WireBuffer b, reply;
  frame_start(b);
  if (host_call(t, OP_HOST_LIST_TAGS, b, &reply) != 0) return -1;
  WireReader r = wire_reader(reply.data(), reply.size());
  get_i32(r);
  const uint32_t n = wire_u32(r);
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    TagInfo tag;
    tag.name = wire_text(r);
    tag.ref = wire_ref(r);
    tag.elements = wire_u32(r);
    tag.capacity = wire_u16(r);
    if (!r.bad) tags->push_back(tag);
  }
  return r.bad ? (failed(t, "the kernel service sent a list that does not parse"), -1) : 0;
}

// The elements of a name: NAME[i] one; NAME of an array every element; -1 after an error.
int resolve(const Tool& t, const std::vector<TagInfo>& tags, const std::string& text,
            std::vector<Element>* elements) {
  std::string name = text;
  long subscript = -1;
  const std::size_t open = text.find('[');
  if (open != std::string::npos) {
    const std::string inside = text.substr(open + 1);
    char* end = nullptr;
    subscript = std::strtol(inside.c_str(), &end, 10);
    if (inside.empty() || end == inside.c_str() || std::strcmp(end, "]") != 0 || subscript < 0) {
      return failed(t, "'" + text + "' is not NAME or NAME[index]"), -1;
    }
    name = text.substr(0, open);
  }
  for (const TagInfo& tag : tags) {
    if (tag.name != name) continue;
    if (subscript >= static_cast<long>(tag.elements)) {
      return failed(t, "'" + text + "': " + name + " has " + std::to_string(tag.elements) +
                           " element" + (tag.elements == 1 ? "" : "s")),
             -1;
    }
    const bool array = tag.elements > 1;
    const uint32_t first = subscript >= 0 ? static_cast<uint32_t>(subscript) : 0;
    const uint32_t last = subscript >= 0 ? first + 1 : tag.elements;
    for (uint32_t e = first; e < last; ++e) {
      Element element;
      element.shown = array || subscript >= 0 ? name + "[" + std::to_string(e) + "]" : name;
      element.ref = TagRef{tag.ref.table, static_cast<uint16_t>(tag.ref.index + e)};
      element.kind = tag.ref.table;
      element.capacity = tag.capacity;
      elements->push_back(element);
    }
    return 0;
  }
  return failed(t, "no tag '" + name + "'"), -1;
}

// A whole number of the text within [low, high], or false.
bool whole_number(const std::string& text, long long low, long long high, long long* value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (!text.empty() && text[0] == '+') ++begin;
  auto [at, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && at == end && begin != end && *value >= low && *value <= high;
}

const char* type_name(unsigned type) {
  static const std::map<unsigned, const char*> names = {
      {0, "QUERY"},         {1, "QUERY_REPLY"},  {2, "READ_REQUEST"},  {3, "READ_REPLY"},
      {4, "WRITE_REQUEST"}, {5, "WRITE_REPLY"},  {7, "RECEIVE"},       {9, "QUERY_ERROR"},
      {11, "READ_ERROR"},   {13, "WRITE_ERROR"}, {15, "RECEIVE_ERROR"}};
  auto it = names.find(type);
  return it == names.end() ? "unnamed" : it->second;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, i + 1 < n ? "%02x " : "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Hex lines of 16 bytes with their offset and an ASCII column ("." for what does not print).
void hex_lines(const Tool& t, const char* indent, const unsigned char* bytes, std::size_t n) {
  for (std::size_t at = 0; at < n; at += 16) {
    const std::size_t row = std::min<std::size_t>(16, n - at);
    std::string ascii;
    for (std::size_t i = 0; i < row; ++i) {
      const unsigned char c = bytes[at + i];
      ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    std::fprintf(t.out, "%s%04zx  %-47s  |%s|\n", indent, at, hex(bytes + at, row).c_str(),
                 ascii.c_str());
  }
}

// The header's flags word by its fields.
std::string flags_text(uint16_t flags) {
  std::string text = "format " + std::to_string(flags & 0x0F);
  if (flags & 0x0010) text += ", block_format";
  if (flags & 0x0100) text += ", swap";
  if (flags & 0x0200) text += ", lsb_first";
  if (flags & 0x0400) text += ", flag10";
  if (flags & 0x0800) text += ", bit_origin1";
  const unsigned size = flags >> 12;
  text += size == 0 ? ", bit-addressed" : ", " + std::to_string(size) + "-byte elements";
  return text;
}

Header header_of(const unsigned char* data, bool swapped) {
  auto word = [&](int w) { return swapped ? get_be16(data + 2 * w) : get_le16(data + 2 * w); };
  return {word(0), word(1), word(2), word(3)};
}

std::string header_text(const Header& h) {
  char text[200];
  std::snprintf(text, sizeof text, "flags 0x%04x (%s), count %u, start %u, descriptor 0x%04x%s",
                h.flags, flags_text(h.flags).c_str(), h.count, h.start, h.descriptor,
                h.descriptor == 0x0C00 ? " (none)" : "");
  return text;
}

// Addresses one value of the conversion takes in a block of `size`-byte elements (0: bits):
// values of a run stand one after the other, as consecutive items of that code would.
long conversion_span(const MvtagConversion& as, unsigned size) {
  if (as.code == BIT) return 1;
  const long bytes = as.code == TEXT ? std::max<long>(1, as.parameter) : code_shape(as.code).width;
  if (size == 0) return bytes * 8;
  return std::max<long>(1, (bytes + size - 1) / size);
}

}  // namespace sb::mvtag_shared
