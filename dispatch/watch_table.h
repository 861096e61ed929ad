// The table of watched tags: sorted, without duplicates, each entry with its chain of callbacks.
//
// The change cycle hands `tags` and `count` to the kernel's change wait as they stand, so the
// table is two parallel arrays, not a tree: `tags[i]` is watched by the chain `chains[i]`.
// Registration happens at loading; afterwards the table is only read. Nodes and arrays are
// obtained through the memory seam and live until the process ends (or a test resets).
#pragma once

#include <cstdint>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// A callback gets its registration's user word and a copy of the changed tag's value record.
// 0 is success; anything else ends the change cycle (not dispatch_tag) and is reported.
using WatchCallback = int (*)(uint32_t user, TaskValue value);

struct CallbackNode {
  WatchCallback callback;
  uint32_t user;  // opaque here; 0 when the registration had no user words
  CallbackNode* next;
  CallbackNode* previous;  // null at the head
};

struct WatchTable {
  TagRef* tags;           // ascending by (table, index)
  uint16_t count;         // at most 65535 entries
  CallbackNode** chains;  // parallel to tags; never empty for an entry
  int32_t position;       // scan position of the change cycle, kept from cycle to cycle
};

extern WatchTable g_watch;

enum WatchResult : int {
  WATCH_OK = 0,
  WATCH_NOMEMORY = 2,
  WATCH_NOT_WATCHED = 10,
};

// Order of references: `table`, then `index`, both unsigned. -1, 0 or 1.
inline int compare_tags(TagRef a, TagRef b) {
  const uint32_t x = uint32_t{a.table} << 16 | a.index;
  const uint32_t y = uint32_t{b.table} << 16 | b.index;
  return (x > y) - (x < y);
}

// 0 when `tag` is at *index; otherwise non-zero and *index is where it would be inserted.
// Settles the table first.
int find_watched(TagRef tag, uint16_t* index);

// Adds `callback` for each of the `count` tags, the i-th with user word users[i] (users may be
// null: user word 0). A tag watched already gets the callback at the head of its chain, so the
// newest registration runs first. 0, or 2 when memory ran out: the tags before the one that
// failed stay registered, and the table keeps its previous arrays when enlarging them failed.
// A registration that would take the table past 65535 entries is refused whole with 2.
//
// A new tag whose place is deep inside a large table is not moved there at once: it waits
// behind the table's entries (outside `count`) until settle_watch_table merges all such tags
// in one pass, so that loading one registration at a time in any order stays linear. A call
// with several tags settles before it returns, and so do find_watched, the change cycle and
// dispatch_tag; g_watch's arrays show every registration once settled.
int watch_tags(const TagRef* tags, const uint32_t* users, uint16_t count, WatchCallback callback);

// Merges the registrations still waiting into the sorted table (nothing to do when none are).
// Code that reads g_watch's arrays directly after single-tag registrations calls it first.
void settle_watch_table();

// Releases the table (tests): nodes, arrays; position 0.
void reset_watch_table();

}  // namespace sb
