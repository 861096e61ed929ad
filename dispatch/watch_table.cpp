#include "dispatch/watch_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/memory/memory.h"

namespace sb {

WatchTable g_watch = {};

int compare_tags(TagRef a, TagRef b) {
  if (a.table != b.table) return a.table < b.table ? -1 : 1;
  if (a.index != b.index) return a.index < b.index ? -1 : 1;
  return 0;
}

int find_watched(TagRef key, uint16_t* index) {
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

namespace {

// Resizes one array to `entries` elements; on failure the array is untouched.
template <typename T>
bool resize_array(T*& array, std::size_t old_entries, std::size_t entries) {
  void* resized = mem_resize(array, old_entries * sizeof(T), entries * sizeof(T));
  if (resized == nullptr) return false;
  array = static_cast<T*>(resized);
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

// A tag not watched yet, with the chain it will start with.
struct FreshEntry {
  TagRef tag;
  CallbackNode* chain;
};

// Number of distinct tags of the list that the table does not hold yet.
std::size_t count_fresh(const TagRef* tags, uint16_t count) {
  std::vector<TagRef> batch(tags, tags + count);
  std::sort(batch.begin(), batch.end(), [](TagRef a, TagRef b) { return compare_tags(a, b) < 0; });
  batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
  std::size_t fresh = 0;
  for (TagRef tag : batch) {
    uint16_t at;
    if (find_watched(tag, &at) != 0) ++fresh;
  }
  return fresh;
}

}  // namespace

// Equivalent to inserting the tags one by one in list order, but a batch costs one pass over
// the table instead of one shift per tag, so that loading tens of thousands of item tags stays
// fast: new tags are collected, sorted and merged in from the end.
int watch_tags(const TagRef* tags, const uint32_t* users, uint16_t count, WatchCallback callback) {
  WatchTable& w = g_watch;
  const std::size_t old_count = w.count;
  if (count == 0) return WATCH_OK;
  // The count is 16-bit: a registration that would pass 65535 entries is refused whole.
  if (old_count + count > 65535 && old_count + count_fresh(tags, count) > 65535) {
    return WATCH_NOMEMORY;
  }

  // 1. Room for every tag of the list; shrunk to the real count at the end.
  if (!resize_array(w.tags, old_count, old_count + count)) return WATCH_NOMEMORY;
  if (!resize_array(w.chains, old_count, old_count + count)) return WATCH_NOMEMORY;

  // 2. In list order: a watched tag gets its node at its chain's head now; a fresh one waits
  // for the merge. The first node that cannot be had ends the registration.
  int result = WATCH_OK;
  std::vector<FreshEntry> fresh;
  for (uint16_t i = 0; i < count; ++i) {
    CallbackNode* node = new_node(callback, users != nullptr ? users[i] : 0);
    if (node == nullptr) {
      result = WATCH_NOMEMORY;
      break;
    }
    uint16_t at;
    if (find_watched(tags[i], &at) == 0) {
      push_head(w.chains[at], node);
    } else {
      fresh.push_back({tags[i], node});
    }
  }

  // 3. Fresh tags in table order; repeats of one tag join one chain, the later on top.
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

  // 4. Merge from the end: each fresh tag, largest first, lands above the old entries smaller
  // than it, and the old entries greater than it move up in one block.
  std::size_t old_end = old_count;  // old entries [0, old_end) have not moved yet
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
  w.count = static_cast<uint16_t>(old_count + unique);

  // 5. Arrays exactly as long as the table; a shrink that fails only leaves spare room.
  resize_array(w.tags, old_count + count, w.count);
  resize_array(w.chains, old_count + count, w.count);
  return result;
}

void reset_watch_table() {
  WatchTable& w = g_watch;
  for (uint16_t i = 0; i < w.count; ++i) {
    for (CallbackNode* node = w.chains[i]; node != nullptr;) {
      CallbackNode* next = node->next;
      mem_release(node);
      node = next;
    }
  }
  mem_release(w.tags);
  mem_release(w.chains);
  w = WatchTable{};
}

}  // namespace sb
