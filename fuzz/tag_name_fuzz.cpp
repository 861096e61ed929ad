// Any text as a tag name, and any pair of texts as subscript and dimensions: parse, compose
// into small buffers guarded by sentinels, and compute array offsets. The parts must always
// obey the character and length rules when a parse succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/tag_name.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void compose_into_small_buffers(const sb::TagName* tag) {
  for (unsigned mask = 0; mask <= sb::TAG_PARTS_ALL; ++mask) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{33}}) {
      char out[40];
      std::memset(out, 0x42, sizeof out);
      const int length = sb::tag_name_compose(tag, mask, size == 0 ? nullptr : out, size);
      check(length >= 0 && length <= 51);
      if (size > 0) check(std::strlen(out) == std::min<std::size_t>(length, size - 1));
      for (std::size_t i = size; i < sizeof out; ++i) check(out[i] == 0x42);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));

  sb::TagName* tag = sb::tag_name_new();
  if (tag == nullptr) return 0;
  if (sb::tag_name_parse(tag, text.c_str()) == sb::TAG_NAME_OK) {
    check(tag->name[0] != '\0');
    check(std::strlen(tag->node) <= sb::TAG_NAME_MAX_NODE);
    check(std::strlen(tag->subscript) <= sb::TAG_NAME_MAX_SUBSCRIPT);
    check(std::strlen(tag->member) <= sb::TAG_NAME_MAX_MEMBER);
    char key[34] = {};
    check(sb::tag_name_compose(tag, sb::TAG_PARTS_KEY, key, 33) <= 32);
    // The full written form parses again into the same parts.
    char written[64] = {};
    sb::tag_name_compose(tag, sb::TAG_PARTS_ALL, written, sizeof written);
    sb::TagName* again = sb::tag_name_new();
    if (again != nullptr) {
      check(sb::tag_name_parse(again, written) == sb::TAG_NAME_OK);
      check(std::strcmp(again->node, tag->node) == 0 && std::strcmp(again->name, tag->name) == 0 &&
            std::strcmp(again->subscript, tag->subscript) == 0 &&
            std::strcmp(again->member, tag->member) == 0);
      sb::tag_name_free(again);
    }
  }
  compose_into_small_buffers(tag);
  sb::tag_name_free(tag);

  // Subscript and dimensions: the input split at its first newline.
  const std::size_t split = input.find('\n');
  const std::string subscript = input.substr(0, split).c_str();
  const std::string dims = split == std::string::npos ? "" : input.substr(split + 1).c_str();
  uint32_t offset = 0;
  const int rc = sb::array_offset(subscript.c_str(), dims.c_str(), &offset);
  check(rc == sb::TAG_NAME_OK || rc == sb::TAG_NAME_DIMENSIONS || rc == sb::TAG_NAME_RANGE);
  check(offset <= 65535 && (rc == sb::TAG_NAME_OK || offset == 0));
  return 0;
}
