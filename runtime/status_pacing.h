// Pacing of repeated statuses: a status that a misbehaving peer can cause on every message must
// not flood the status and message tags or the log. The same rules as for failed change cycles
// (cycle_failures.h), for one slot each (a station, or the mailbox pass):
// - A status other than the slot's last one posted (by key, status number and arguments): posted
//   at once. When repeats of the last one were counted and not yet posted, a log line
//   "STATUS_REPEATED" (their count) comes first, so that no count is lost.
// - The same status again: counted; once STATUS_REPEAT_INTERVAL_MS have passed since the slot's
//   last post, it is posted again with the count of repeats since that post, this one included
//   (post_status_repeated: the catalogue's "STATUS_REPEATS" text appended).
// - At most STATUS_NEW_PER_INTERVAL different statuses are posted per slot in one interval:
//   beyond them a new status is counted and not posted (it becomes the slot's last status, so
//   that its own repeats are paced as above), and the next post logs "STATUS_SUPPRESSED" with
//   that count first. A peer whose every message gives another status (alternating types or
//   numbers) is then posted as often as one that repeats itself.
// So a status repeated a thousand times a second is posted about once a second per slot, and
// any mix of statuses at most a few times a second per slot.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/clock.h"
#include "runtime/debug_log.h"
#include "runtime/status.h"

namespace sb {

inline constexpr int64_t STATUS_REPEAT_INTERVAL_MS = 1000;
inline constexpr uint32_t STATUS_NEW_PER_INTERVAL = 8;

// One slot's state; all zero is "nothing posted yet".
struct StatusPace {
  uint64_t identity;       // of the slot's last status
  int64_t last_post_ms;    // when a status was last posted
  uint32_t unposted;       // repeats of the last status counted since then
  bool any_posted;
  int64_t interval_start;  // of the interval whose new statuses are counted
  uint32_t new_posted;     // new statuses posted in that interval
  uint32_t suppressed;     // new statuses beyond the budget, not posted
};

// What to do with one status.
struct PaceVerdict {
  bool post;            // post it now
  uint32_t repeats;     // with this count (0 or 1: a plain post)
  uint32_t flushed;     // repeats of the slot's previous status to log first (0: none)
  uint32_t suppressed;  // statuses not posted for the budget, to log first (0: none)
};

// Applies the rules to a status of `identity` at `now`.
PaceVerdict pace_status(StatusPace* pace, uint64_t identity, int64_t now);

namespace pacing_detail {

inline uint64_t mix(uint64_t hash, uint64_t value) {
  // FNV-1a over the value's eight bytes.
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

inline uint64_t mix_text(uint64_t hash, const char* text) {
  if (text == nullptr) return mix(hash, 0);
  for (const char* c = text; *c != '\0'; ++c) {
    hash ^= static_cast<unsigned char>(*c);
    hash *= 0x100000001B3ull;
  }
  return mix(hash, std::strlen(text));
}

template <typename T>
uint64_t mix_argument(uint64_t hash, T value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, char*> || std::is_same_v<V, const char*>) {
    return mix_text(hash, value);
  } else if constexpr (std::is_floating_point_v<V>) {
    uint64_t bits = 0;
    const double d = static_cast<double>(value);
    std::memcpy(&bits, &d, sizeof bits);
    return mix(hash, bits);
  } else {
    return mix(hash, static_cast<uint64_t>(value));
  }
}

}  // namespace pacing_detail

// The identity of a status: its key, number and arguments.
template <typename... Args>
uint64_t status_identity(const char* key, int status, Args... args) {
  uint64_t hash = pacing_detail::mix_text(0xCBF29CE484222325ull, key);
  hash = pacing_detail::mix(hash, static_cast<uint64_t>(static_cast<int64_t>(status)));
  ((hash = pacing_detail::mix_argument(hash, args)), ...);
  return hash;
}

// post_status through the slot's pacing, at the task clock's time.
template <typename... Args>
void post_status_paced(StatusPace* pace, const char* key, int status, Args... args) {
  const PaceVerdict verdict = pace_status(pace, status_identity(key, status, args...), now_ms());
  if (verdict.suppressed > 0) debug_log("STATUS_SUPPRESSED", 1, verdict.suppressed);
  if (verdict.flushed > 0) debug_log("STATUS_REPEATED", 1, verdict.flushed);
  if (verdict.post) post_status_repeated(verdict.repeats, key, status, args...);
}

}  // namespace sb
