#include "config/tag_name.h"

#include <cstring>
#include <string_view>

#include "platform/memory/memory.h"

namespace sb {
namespace {

enum class PartKind { node, name, member };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool allowed_in(PartKind kind, char c) {
  if (is_letter(c) || is_digit(c) || c == '@' || c == '$' || c == '_') return true;
  return kind == PartKind::name && c == '.';
}

// Copies an identifier part into its field after checking it: too long, a character not
// allowed or a leading digit, empty, in that order.
int set_identifier(PartKind kind, std::string_view part, char* field, std::size_t max) {
  if (part.size() > max) return TAG_NAME_TOO_LONG;
  if (!part.empty() && is_digit(part[0])) return TAG_NAME_CHARACTER;
  for (char c : part) {
    if (!allowed_in(kind, c)) return TAG_NAME_CHARACTER;
  }
  if (part.empty()) return TAG_NAME_SEPARATOR;
  std::memcpy(field, part.data(), part.size());
  field[part.size()] = '\0';
  return TAG_NAME_OK;
}

// One or more groups "[" digits "]", nothing between or around them.
bool is_subscript_form(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') return false;
    const std::size_t digits_start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits_start || i == text.size() || text[i] != ']') return false;
    ++i;
  }
  return true;
}

int set_subscript(std::string_view part, TagName* tag) {
  if (!is_subscript_form(part)) return TAG_NAME_SUBSCRIPT_FORM;
  if (part.size() > TAG_NAME_MAX_SUBSCRIPT) return TAG_NAME_SUBSCRIPT_LONG;
  std::memcpy(tag->subscript, part.data(), part.size());
  tag->subscript[part.size()] = '\0';
  return TAG_NAME_OK;
}

int set_node(std::string_view part, TagName* tag) {
  return set_identifier(PartKind::node, part, tag->node, TAG_NAME_MAX_NODE);
}
int set_name(std::string_view part, TagName* tag) {
  return set_identifier(PartKind::name, part, tag->name, TAG_NAME_MAX_NAME);
}
int set_member(std::string_view part, TagName* tag) {
  return set_identifier(PartKind::member, part, tag->member, TAG_NAME_MAX_MEMBER);
}

void clear_parts(TagName* tag) {
  tag->node[0] = '\0';
  tag->name[0] = '\0';
  tag->subscript[0] = '\0';
  tag->member[0] = '\0';
}

std::size_t key_length(const TagName* tag) {
  const std::size_t node = std::strlen(tag->node);
  const std::size_t member = std::strlen(tag->member);
  return (node > 0 ? node + 1 : 0) + std::strlen(tag->name) + (member > 0 ? member + 1 : 0);
}

// The walk over the written form. `s` is the start of the part being read; each separator
// closes the part before it.
int parse_parts(std::string_view text, TagName* tag) {
  std::size_t s = 0;
  bool node_seen = false;
  bool subscript_seen = false;
  bool subscript_set = false;
  bool member_seen = false;
  int rc = TAG_NAME_OK;

  // 1. Separators.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view part = text.substr(s, i - s);
    if (c == ':') {
      if (node_seen || subscript_seen || member_seen || s == i) return TAG_NAME_SEPARATOR;
      if ((rc = set_node(part, tag)) != TAG_NAME_OK) return rc;
      node_seen = true;
      s = i + 1;
    } else if (c == '[' && !subscript_seen) {
      // A later "[" is part of the subscript: its form is checked as a whole.
      if (member_seen) return TAG_NAME_SEPARATOR;
      if ((rc = set_name(part, tag)) != TAG_NAME_OK) return rc;
      subscript_seen = true;
      s = i;
    } else if (c == '.') {
      if (member_seen || i + 1 == text.size()) return TAG_NAME_SEPARATOR;
      rc = subscript_seen ? set_subscript(part, tag) : set_name(part, tag);
      if (rc != TAG_NAME_OK) return rc;
      subscript_set = subscript_seen;
      member_seen = true;
      s = i + 1;
    }
  }

  // 2. The part that the end of the text closes.
  const std::string_view rest = text.substr(s);
  if (!subscript_seen && !member_seen) {
    rc = set_name(rest, tag);
  } else if (member_seen) {
    rc = set_member(rest, tag);
  } else if (!subscript_set) {
    rc = set_subscript(rest, tag);
  } else {
    rc = TAG_NAME_SEPARATOR;
  }
  if (rc != TAG_NAME_OK) return rc;

  // 3. The whole.
  if (tag->name[0] == '\0') return TAG_NAME_SEPARATOR;
  if (key_length(tag) > TAG_NAME_MAX_KEY) return TAG_NAME_TOO_LONG;
  return TAG_NAME_OK;
}

// Appends to a bounded output while counting the full length.
struct Composer {
  char* out;
  std::size_t size;
  std::size_t length;
};

void append(Composer* c, std::string_view text) {
  for (char ch : text) {
    if (c->length + 1 < c->size) c->out[c->length] = ch;
    ++c->length;
  }
}

// The number that ends at or before `*end` in `text`, scanning backwards; `*end` moves to its
// first digit. Values saturate just above the largest allowed bound, so no digit string
// overflows.
constexpr uint64_t SATURATED = 65536 * 16;

bool previous_number(const char* text, std::size_t* end, uint64_t* value) {
  std::size_t e = *end;
  while (e > 0 && !is_digit(text[e - 1])) --e;
  if (e == 0) {
    *end = 0;
    return false;
  }
  std::size_t b = e;
  while (b > 0 && is_digit(text[b - 1])) --b;
  uint64_t v = 0;
  for (std::size_t k = b; k < e; ++k) {
    v = v * 10 + static_cast<uint64_t>(text[k] - '0');
    if (v > SATURATED) v = SATURATED;
  }
  *value = v;
  *end = b;
  return true;
}

}  // namespace

TagName* tag_name_new() {
  auto* tag = static_cast<TagName*>(mem_obtain(sizeof(TagName)));
  if (tag != nullptr) tag->check = TAG_NAME_CHECK;
  return tag;
}

void tag_name_free(TagName* tag) {
  if (tag == nullptr || tag->check != TAG_NAME_CHECK) return;
  tag->check = 0;
  mem_release(tag);
}

int tag_name_parse(TagName* tag, const char* text) {
  if (tag == nullptr) return TAG_NAME_MISSING_ARGUMENT;
  if (tag->check != TAG_NAME_CHECK) return TAG_NAME_INVALID;
  clear_parts(tag);
  if (text == nullptr) return TAG_NAME_MISSING_ARGUMENT;
  const std::size_t length = strnlen(text, TAG_NAME_MAX_WRITTEN + 1);
  if (length > TAG_NAME_MAX_WRITTEN) return TAG_NAME_TOO_LONG;
  const int rc = parse_parts(std::string_view(text, length), tag);
  if (rc != TAG_NAME_OK) clear_parts(tag);
  return rc;
}

int tag_name_compose(const TagName* tag, unsigned mask, char* out, std::size_t size) {
  if (tag == nullptr) return TAG_NAME_MISSING_ARGUMENT;
  if (tag->check != TAG_NAME_CHECK) return TAG_NAME_INVALID;
  if (out == nullptr && size > 0) return TAG_NAME_MISSING_ARGUMENT;
  Composer c{out, size, 0};
  if ((mask & TAG_PART_NODE) != 0 && tag->node[0] != '\0') {
    append(&c, tag->node);
    if (mask != TAG_PART_NODE) append(&c, ":");
  }
  if ((mask & TAG_PART_NAME) != 0) append(&c, tag->name);
  if ((mask & TAG_PART_SUBSCRIPT) != 0) append(&c, tag->subscript);
  if ((mask & TAG_PART_MEMBER) != 0 && tag->member[0] != '\0') {
    append(&c, ".");
    append(&c, tag->member);
  }
  if (size > 0) out[c.length < size ? c.length : size - 1] = '\0';
  return static_cast<int>(c.length);
}

int array_offset(const char* subscript, const char* dims, uint32_t* offset) {
  if (offset == nullptr) return TAG_NAME_MISSING_ARGUMENT;
  *offset = 0;
  if (subscript == nullptr || dims == nullptr) return TAG_NAME_MISSING_ARGUMENT;

  // Pairs from the last index and the last dimension backwards. The multiplier saturates just
  // above 65535: past that, any further non-zero index makes the offset too large anyway.
  std::size_t s_end = std::strlen(subscript);
  std::size_t d_end = std::strlen(dims);
  uint64_t multiplier = 1;
  uint64_t sum = 0;
  for (;;) {
    uint64_t index = 0;
    uint64_t dimension = 0;
    const bool has_index = previous_number(subscript, &s_end, &index);
    const bool has_dimension = previous_number(dims, &d_end, &dimension);
    if (!has_index && !has_dimension) break;
    if (has_index != has_dimension) return TAG_NAME_DIMENSIONS;
    if (dimension > 65535 || index >= dimension) return TAG_NAME_RANGE;
    sum += multiplier * index;
    multiplier *= dimension;
    if (multiplier > 65536) multiplier = 65536;
    if (sum > 65535) return TAG_NAME_RANGE;
  }
  *offset = static_cast<uint32_t>(sum);
  return TAG_NAME_OK;
}

}  // namespace sb
