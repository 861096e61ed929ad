// What mvtag's commands share: the tool's streams and its one error line, the service's host
// calls, the tag list and names resolved into elements, whole numbers, the tool's own task for
// waits, and how a message block reads (type names, hex lines, header words, a conversion's
// span). Internal to mvtag (tools/mvtag*.cpp); the tool's interface is tools/mvtag.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/service_wire.h"
#include "tools/mvtag_decode.h"

namespace sb::mvtag_shared {

struct Tool {
  std::FILE* out;
  std::FILE* err;
};

struct TagInfo {
  std::string name;
  TagRef ref;
  uint32_t elements;
  uint16_t capacity;
};

// One element a NAME or NAME[i] stands for.
struct Element {
  std::string shown;  // NAME or NAME[i]
  TagRef ref;
  int kind;
  uint16_t capacity;
};

// Waits for a change of the station's status, ready or sync tag (whichever are tags) through
// the kernel's change flags of a task of this tool's own, registered before the write so that
// no report is missed. MVTAG_OK for a report with status 0 (or no status tag), MVTAG_STATUS
// for another status, MVTAG_TIMEOUT when none came within `limit_ms`.
struct Waiter {
  int16_t task = -1;
  std::vector<TagRef> list;
  ~Waiter() {
    if (task >= 0) MV_EXIT(task);
  }
};

// The header named word by word: "flags 0x2203 (format 3, ...), count 10, start 0,
// descriptor 0x0c00 (none)". Words in the sender's byte order, as the swapped bit tells.
struct Header {
  uint16_t flags, count, start, descriptor;
};

int failed(const Tool& t, const std::string& why);

int usage(const Tool& t, const std::string& why);

const char* kind_name(int kind);

// One host call; -1 (after saying so) when the service is not there.
int host_call(const Tool& t, uint16_t op, WireBuffer& frame, WireBuffer* reply);

int32_t get_i32(WireReader& r);

int list_tags(const Tool& t, std::vector<TagInfo>* tags);

// The elements of a name: NAME[i] one; NAME of an array every element; -1 after an error.
int resolve(const Tool& t, const std::vector<TagInfo>& tags, const std::string& text,
            std::vector<Element>* elements);

// A whole number of the text within [low, high], or false.
bool whole_number(const std::string& text, long long low, long long high, long long* value);

const char* type_name(unsigned type);

std::string hex(const unsigned char* bytes, std::size_t n);

// Hex lines of 16 bytes with their offset and an ASCII column ("." for what does not print).
void hex_lines(const Tool& t, const char* indent, const unsigned char* bytes, std::size_t n);

// The header's flags word by its fields.
std::string flags_text(uint16_t flags);

Header header_of(const unsigned char* data, bool swapped);

std::string header_text(const Header& h);

// Addresses one value of the conversion takes in a block of `size`-byte elements (0: bits):
// values of a run stand one after the other, as consecutive items of that code would.
long conversion_span(const MvtagConversion& as, unsigned size);

// peer MAILBOX read|write ... (mvtag_peer.cpp).
int command_peer(const Tool& t, const std::vector<std::string>& args, const MvtagConversion* as,
                 const std::string& as_text, long limit_ms);

}  // namespace sb::mvtag_shared
