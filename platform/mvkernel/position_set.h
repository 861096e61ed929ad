// A set of list positions (0..65534) with constant-time insert and erase and a search for the
// first member in a range that looks at a few words, not at every position: one bit per
// position, and a summary bit per 64-position word that says the word holds a member. Used for
// the changed positions of a task's watch list. Internal to platform/mvkernel.
#pragma once

#include <cstdint>
#include <vector>

namespace sb {

struct PositionSet {
  std::vector<uint64_t> words;    // bit p % 64 of word p / 64: position p is a member
  std::vector<uint64_t> summary;  // bit w % 64 of summary word w / 64: words[w] != 0
  uint32_t size = 0;              // positions 0..size-1
  uint32_t members = 0;           // so that a search of an empty set costs nothing
};

// Makes the set empty for positions 0..size-1.
void position_set_reset(PositionSet& set, uint32_t size);
// `position` must be below the set's size.
void position_set_insert(PositionSet& set, uint32_t position);
void position_set_erase(PositionSet& set, uint32_t position);
bool position_set_contains(const PositionSet& set, uint32_t position);
// The smallest member in [from, to), or -1; `to` is cut at the size.
int32_t position_set_first(const PositionSet& set, uint32_t from, uint32_t to);

}  // namespace sb
