// Tag names: the written form of a tag's name split into its parts, the object table's search
// key composed from them, and the offset of an array element.
//
// Written form: [node ":"] name [subscript] ["." member], at most 48 characters, where the
// subscript is one or more groups "[" digits "]" back to back. Character rules (ASCII only):
//   node, member: letters, digits, "@", "$", "_"; not starting with a digit
//   name:         the same and "."; not starting with a digit
// The search key is node ":" name "." member (colon and full stop only with their parts), never
// the subscript, and at most 32 characters.
//
// Every operation gives a TAG_NAME_* result code (0 = success) unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sb {

inline constexpr int TAG_NAME_OK = 0;
inline constexpr int TAG_NAME_INVALID = -2;           // the record's check is not 0x9999
inline constexpr int TAG_NAME_MISSING_ARGUMENT = -3;  // a required argument is null
inline constexpr int TAG_NAME_SEPARATOR = -5;         // misplaced or repeated separator, empty part
inline constexpr int TAG_NAME_CHARACTER = -6;         // a character not allowed, or a leading digit
inline constexpr int TAG_NAME_TOO_LONG = -7;          // a part, the written form or the key
inline constexpr int TAG_NAME_SUBSCRIPT_FORM = -8;    // not bracketed decimal groups
inline constexpr int TAG_NAME_SUBSCRIPT_LONG = -9;    // subscript over 16 characters
inline constexpr int TAG_NAME_DIMENSIONS = -10;       // subscript groups and dimensions differ
inline constexpr int TAG_NAME_RANGE = -11;            // index not below its dimension, dimension
                                                      // over 65535, or offset over 65535

inline constexpr uint16_t TAG_NAME_CHECK = 0x9999;
inline constexpr std::size_t TAG_NAME_MAX_WRITTEN = 48;
inline constexpr std::size_t TAG_NAME_MAX_NODE = 8;
inline constexpr std::size_t TAG_NAME_MAX_NAME = 32;
inline constexpr std::size_t TAG_NAME_MAX_SUBSCRIPT = 16;
inline constexpr std::size_t TAG_NAME_MAX_MEMBER = 16;
inline constexpr std::size_t TAG_NAME_MAX_KEY = 32;

// Parts masks of tag_name_compose.
inline constexpr unsigned TAG_PART_NODE = 1;
inline constexpr unsigned TAG_PART_NAME = 2;
inline constexpr unsigned TAG_PART_SUBSCRIPT = 4;
inline constexpr unsigned TAG_PART_MEMBER = 8;
inline constexpr unsigned TAG_PARTS_KEY = TAG_PART_NODE | TAG_PART_NAME | TAG_PART_MEMBER;
inline constexpr unsigned TAG_PARTS_ALL = TAG_PARTS_KEY | TAG_PART_SUBSCRIPT;

struct TagName {
  uint16_t check;                             // TAG_NAME_CHECK while valid; 0 after release
  char node[TAG_NAME_MAX_NODE + 1];           // empty when absent
  char name[TAG_NAME_MAX_NAME + 1];
  char subscript[TAG_NAME_MAX_SUBSCRIPT + 1];  // with its brackets; empty when absent
  char member[TAG_NAME_MAX_MEMBER + 1];       // empty when absent
};

// A new zero-filled record with its check set, or null when memory is exhausted.
TagName* tag_name_new();

// Clears the check and releases the record. A null or invalid record is ignored.
void tag_name_free(TagName* tag);

// Fills `tag` from the written form `text`. On failure every part of a valid record is left
// empty.
int tag_name_parse(TagName* tag, const char* text);

// Writes the parts selected by `mask` into `out` (at most size - 1 characters, always
// terminated when size > 0): node, then ":" unless the mask is exactly TAG_PART_NODE; name;
// subscript; "." and member. A colon or full stop is written only with a non-empty part.
// Gives the length of the whole composition, which exceeds size - 1 when it was cut, or
// TAG_NAME_INVALID / TAG_NAME_MISSING_ARGUMENT (null tag; null out with size > 0).
int tag_name_compose(const TagName* tag, unsigned mask, char* out, std::size_t size);

// The offset of the element named by `subscript` (e.g. "[2][3]") within an array of the
// dimensions `dims` (e.g. "[10][4]" or "10,4"): the numbers of both texts are paired from
// their ends, anything but a digit separating numbers. Both empty: offset 0. On failure
// *offset is 0.
int array_offset(const char* subscript, const char* dims, uint32_t* offset);

}  // namespace sb
