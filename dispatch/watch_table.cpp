#include "dispatch/watch_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/memory/memory.h"

namespace sb {

WatchTable g_watch = {};

namespace {

// The sorted entries' search: 0 when `key` is entry *index of [0, count), else non-zero and
// *index is where it would be inserted.
int find_sorted(TagRef key, uint16_t* index) {
  const WatchTable& w = g_watch;
  // 1. Empty table.
  if (w.count == 0) {
    *index = 0;
    return -1;
  }
  // 2. Narrow [lo, hi] to at most two neighbours.
  uint32_t lo = 0;
  uint32_t hi = w.count - 1u;
  while (hi - lo >= 2) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int c = compare_tags(key, w.tags[mid]);
    if (c > 0) {
      lo = mid;
    } else if (c < 0) {
      hi = mid;
    } else {
      lo = hi = mid;
    }
  }
  // 3. At or before lo.
  const int at_lo = compare_tags(key, w.tags[lo]);
  if (at_lo <= 0) {
    *index = static_cast<uint16_t>(lo);
    return at_lo;
  }
  // 4. At hi, or behind it. The insertion index may be 65535 only for a table of 65535.
  const int at_hi = compare_tags(key, w.tags[hi]);
  *index = static_cast<uint16_t>(hi + (at_hi > 0 ? 1 : 0));
  return at_hi;
}

// A new tag goes to its place at once when that moves at most this many entries (appends, small
// tables); otherwise it waits for the next settle.
constexpr std::size_t PLACED_AT_ONCE_MOVES = 256;

// What the table holds besides its `count` sorted entries: the room of both arrays and the new
// tags waiting to be merged in, entries [count, count + waiting) of both arrays in the order
// they were registered, each tag once, found by tag through an open-addressing index.
struct Spare {
  std::size_t tags_room = 0;    // entries the tags array holds
  std::size_t chains_room = 0;  // entries the chains array holds
  std::size_t waiting = 0;
  std::vector<uint32_t> index;  // 0 empty, else a waiting entry's position + 1; a power of 2
};
Spare g_spare;

uint32_t key_of(TagRef t) { return uint32_t{t.table} << 16 | t.index; }

std::size_t slot_of(uint32_t key, std::size_t size) {
  return (key * 0x9E3779B1u) & (size - 1);
}

// The array position of a waiting tag, or -1.
long find_waiting(TagRef tag) {
  const Spare& s = g_spare;
  if (s.waiting == 0) return -1;
  const std::size_t size = s.index.size();
  for (std::size_t i = slot_of(key_of(tag), size);; i = (i + 1) & (size - 1)) {
    const uint32_t entry = s.index[i];
    if (entry == 0) return -1;
    const std::size_t at = g_watch.count + entry - 1u;
    if (g_watch.tags[at] == tag) return static_cast<long>(at);
  }
}

void index_waiting(std::size_t position) {
  Spare& s = g_spare;
  const std::size_t size = s.index.size();
  const TagRef tag = g_watch.tags[g_watch.count + position];
  std::size_t i = slot_of(key_of(tag), size);
  while (s.index[i] != 0) i = (i + 1) & (size - 1);
  s.index[i] = static_cast<uint32_t>(position + 1);
}

// Room in the index for one more waiting tag (at most half full).
void grow_index() {
  Spare& s = g_spare;
  if (2 * (s.waiting + 1) <= s.index.size()) return;
  s.index.assign(std::max<std::size_t>(64, 2 * s.index.size()), 0);
  for (std::size_t p = 0; p < s.waiting; ++p) index_waiting(p);
}

// Resizes one array to `entries` elements; on failure the array is untouched.
template <typename T>
bool resize_array(T*& array, std::size_t& room, std::size_t entries) {
  void* resized = mem_resize(array, room * sizeof(T), entries * sizeof(T));
  if (resized == nullptr) return false;
  array = static_cast<T*>(resized);
  room = entries;
  return true;
}

// Room in both arrays for `entries` entries, growing by at least half so that registering one
// tag at a time does not move the arrays each time.
bool reserve_entries(std::size_t entries) {
  WatchTable& w = g_watch;
  Spare& s = g_spare;
  const std::size_t room = std::max(entries, s.tags_room + s.tags_room / 2);
  if (s.tags_room < entries && !resize_array(w.tags, s.tags_room, room)) return false;
  if (s.chains_room < entries && !resize_array(w.chains, s.chains_room, room)) return false;
  return true;
}

CallbackNode* new_node(WatchCallback callback, uint32_t user) {
  auto* node = static_cast<CallbackNode*>(mem_obtain(sizeof(CallbackNode)));
  if (node == nullptr) return nullptr;
  node->callback = callback;
  node->user = user;
  return node;
}

void push_head(CallbackNode*& head, CallbackNode* node) {
  node->next = head;
  node->previous = nullptr;
  if (head != nullptr) head->previous = node;
  head = node;
}

// A tag not watched yet, with its first node: into its place when that is cheap and nothing
// waits, else behind the table to wait for the settle. The arrays have room for it.
void add_fresh(TagRef tag, CallbackNode* node, uint16_t at) {
  WatchTable& w = g_watch;
  Spare& s = g_spare;
  node->next = nullptr;
  node->previous = nullptr;
  const std::size_t moving = std::size_t{w.count} - at;
  if (s.waiting == 0 && moving <= PLACED_AT_ONCE_MOVES) {
    std::memmove(w.tags + at + 1, w.tags + at, moving * sizeof *w.tags);
    std::memmove(w.chains + at + 1, w.chains + at, moving * sizeof *w.chains);
    w.tags[at] = tag;
    w.chains[at] = node;
    ++w.count;
    return;
  }
  grow_index();
  const std::size_t position = s.waiting;
  w.tags[w.count + position] = tag;
  w.chains[w.count + position] = node;
  ++s.waiting;
  index_waiting(position);
}

// Number of distinct tags of the list that the table does not hold yet.
std::size_t count_fresh(const TagRef* tags, uint16_t count) {
  std::vector<TagRef> batch(tags, tags + count);
  std::sort(batch.begin(), batch.end(), [](TagRef a, TagRef b) { return compare_tags(a, b) < 0; });
  batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
  std::size_t fresh = 0;
  for (TagRef tag : batch) {
    uint16_t at;
    if (find_sorted(tag, &at) != 0 && find_waiting(tag) < 0) ++fresh;
  }
  return fresh;
}

}  // namespace

int find_watched(TagRef key, uint16_t* index) {
  settle_watch_table();
  return find_sorted(key, index);
}

// The waiting tags, sorted, merged in from the end: each old entry moves once, to its final
// place, so a settle costs one pass over the table whatever order the tags came in.
void settle_watch_table() {
  WatchTable& w = g_watch;
  Spare& s = g_spare;
  if (s.waiting == 0) return;
  // 1. The waiting tags in table order (each tag waits once, so the order is total).
  std::vector<uint64_t> order(s.waiting);
  for (std::size_t p = 0; p < s.waiting; ++p) {
    order[p] = uint64_t{key_of(w.tags[w.count + p])} << 32 | p;
  }
  std::sort(order.begin(), order.end());
  std::vector<CallbackNode*> chains(s.waiting);
  for (std::size_t f = 0; f < s.waiting; ++f) {
    chains[f] = w.chains[w.count + static_cast<uint32_t>(order[f])];
  }
  // 2. Merge from the end.
  std::size_t old = w.count;  // old entries [0, old) not placed yet
  for (std::size_t f = s.waiting; f-- > 0;) {
    const auto key = static_cast<uint32_t>(order[f] >> 32);
    const TagRef tag{static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)};
    while (old > 0 && compare_tags(w.tags[old - 1], tag) > 0) {
      --old;
      w.tags[old + f + 1] = w.tags[old];
      w.chains[old + f + 1] = w.chains[old];
    }
    w.tags[old + f] = tag;
    w.chains[old + f] = chains[f];
  }
  w.count = static_cast<uint16_t>(w.count + s.waiting);
  s.waiting = 0;
  std::fill(s.index.begin(), s.index.end(), 0u);
  // 3. Arrays exactly as long as the table; a shrink that fails only leaves spare room.
  resize_array(w.tags, s.tags_room, w.count);
  resize_array(w.chains, s.chains_room, w.count);
}

namespace {

// One tag: a watched tag (placed or waiting) gets the node at its chain's head, a new one is
// placed or waits (add_fresh).
int watch_one(TagRef tag, uint32_t user, WatchCallback callback) {
  WatchTable& w = g_watch;
  CallbackNode* node = new_node(callback, user);
  if (node == nullptr) return WATCH_NOMEMORY;
  uint16_t at;
  if (find_sorted(tag, &at) == 0) {
    push_head(w.chains[at], node);
  } else if (const long waiting = find_waiting(tag); waiting >= 0) {
    push_head(w.chains[waiting], node);
  } else {
    add_fresh(tag, node, at);
  }
  return WATCH_OK;
}

// A tag not watched yet, with the chain it will start with.
struct FreshEntry {
  TagRef tag;
  CallbackNode* chain;
};

// Several tags on a settled table: the watched ones get their nodes in list order, the fresh
// ones are sorted (repeats of one tag join one chain, the later on top) and merged in from the
// end, moving the old entries in blocks: one pass over the table for the whole list.
int watch_list(const TagRef* tags, const uint32_t* users, uint16_t count, WatchCallback callback) {
  WatchTable& w = g_watch;
  // 1. In list order; the first node that cannot be had ends the registration.
  int result = WATCH_OK;
  std::vector<FreshEntry> fresh;
  for (uint16_t i = 0; i < count; ++i) {
    CallbackNode* node = new_node(callback, users != nullptr ? users[i] : 0);
    if (node == nullptr) {
      result = WATCH_NOMEMORY;
      break;
    }
    uint16_t at;
    if (find_sorted(tags[i], &at) == 0) {
      push_head(w.chains[at], node);
    } else {
      node->next = nullptr;
      node->previous = nullptr;
      fresh.push_back({tags[i], node});
    }
  }
  // 2. Fresh tags in table order.
  std::stable_sort(fresh.begin(), fresh.end(), [](const FreshEntry& a, const FreshEntry& b) {
    return compare_tags(a.tag, b.tag) < 0;
  });
  std::size_t unique = 0;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (unique > 0 && fresh[unique - 1].tag == fresh[i].tag) {
      push_head(fresh[unique - 1].chain, fresh[i].chain);
    } else {
      fresh[unique++] = fresh[i];
    }
  }
  // 3. Merge from the end: each fresh tag, largest first, lands above the old entries smaller
  // than it, and the old entries greater than it move up in one block.
  std::size_t old_end = w.count;  // old entries [0, old_end) have not moved yet
  for (std::size_t f = unique; f-- > 0;) {
    const TagRef tag = fresh[f].tag;
    const std::size_t split = static_cast<std::size_t>(
        std::lower_bound(w.tags, w.tags + old_end, tag,
                         [](TagRef a, TagRef b) { return compare_tags(a, b) < 0; }) -
        w.tags);
    const std::size_t moving = old_end - split;
    std::memmove(w.tags + split + f + 1, w.tags + split, moving * sizeof *w.tags);
    std::memmove(w.chains + split + f + 1, w.chains + split, moving * sizeof *w.chains);
    w.tags[split + f] = tag;
    w.chains[split + f] = fresh[f].chain;
    old_end = split;
  }
  w.count = static_cast<uint16_t>(w.count + unique);
  return result;
}

}  // namespace

// Equivalent to inserting the tags one by one in list order. One tag may be left waiting (see
// the header); a list is merged into a settled table and leaves it settled and exact.
int watch_tags(const TagRef* tags, const uint32_t* users, uint16_t count, WatchCallback callback) {
  WatchTable& w = g_watch;
  if (count == 0) return WATCH_OK;
  const std::size_t entries = std::size_t{w.count} + g_spare.waiting;
  // The count is 16-bit: a registration that would pass 65535 entries is refused whole.
  if (entries + count > 65535 && entries + count_fresh(tags, count) > 65535) {
    return WATCH_NOMEMORY;
  }
  // Room for every tag of the list.
  if (!reserve_entries(entries + count)) return WATCH_NOMEMORY;
  if (count == 1) return watch_one(tags[0], users != nullptr ? users[0] : 0, callback);
  settle_watch_table();
  const int result = watch_list(tags, users, count, callback);
  // Arrays exactly as long as the table; a shrink that fails only leaves spare room.
  resize_array(w.tags, g_spare.tags_room, w.count);
  resize_array(w.chains, g_spare.chains_room, w.count);
  return result;
}

void reset_watch_table() {
  WatchTable& w = g_watch;
  const std::size_t entries = std::size_t{w.count} + g_spare.waiting;
  for (std::size_t i = 0; i < entries; ++i) {
    for (CallbackNode* node = w.chains[i]; node != nullptr;) {
      CallbackNode* next = node->next;
      mem_release(node);
      node = next;
    }
  }
  mem_release(w.tags);
  mem_release(w.chains);
  w = WatchTable{};
  g_spare = Spare{};
}

}  // namespace sb
