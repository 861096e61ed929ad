/*
 * Keeps two levels of bits in step: a summary bit is set when its word gains a member and cleared
 * when the word's last member goes, so a search can pass 4096 positions for each zero summary
 * word. A reset has to size both vectors before the first insert or erase, which index them
 * without a range check. No function locks, so a caller that shares a set between threads must do
 * so itself.
 */
#include "platform/mvkernel/position_set.h"

#include <algorithm>
#include <bit>

namespace sb {
namespace {

constexpr uint32_t BITS = 64;

// Bits at and above `bit` of a word.
constexpr uint64_t from_bit(uint32_t bit) { return ~uint64_t{0} << bit; }

}  // namespace

// Both sizes round up: 65535 positions take 1024 words and 16 summary words.
void position_set_reset(PositionSet& set, uint32_t size) {
  const uint32_t words = (size + BITS - 1) / BITS;
  set.words.assign(words, 0);
  set.summary.assign((words + BITS - 1) / BITS, 0);
  set.size = size;
  set.members = 0;
}

void position_set_insert(PositionSet& set, uint32_t position) {
  const uint32_t w = position / BITS;
  const uint64_t bit = uint64_t{1} << (position % BITS);
  // A repeat must leave here, or one bit would be counted as two members.
  if ((set.words[w] & bit) != 0) return;
  set.members += 1;
  set.words[w] |= bit;
  set.summary[w / BITS] |= uint64_t{1} << (w % BITS);
}

void position_set_erase(PositionSet& set, uint32_t position) {
  const uint32_t w = position / BITS;
  const uint64_t bit = uint64_t{1} << (position % BITS);
  if ((set.words[w] & bit) == 0) return;
  set.members -= 1;
  set.words[w] &= ~bit;
  if (set.words[w] == 0) set.summary[w / BITS] &= ~(uint64_t{1} << (w % BITS));
}

bool position_set_contains(const PositionSet& set, uint32_t position) {
  return position < set.size && (set.words[position / BITS] >> (position % BITS) & 1) != 0;
}

int32_t position_set_first(const PositionSet& set, uint32_t from, uint32_t to) {
  to = std::min(to, set.size);
  if (from >= to || set.members == 0) return -1;
  // The word that holds `from`, then the next word with a member, found through the summary.
  uint32_t w = from / BITS;
  uint64_t bits = set.words[w] & from_bit(from % BITS);
  if (bits == 0) {
    const auto words = static_cast<uint32_t>(set.words.size());
    uint32_t next = w + 1;
    w = words;
    for (uint32_t s = next / BITS; next < words && s < set.summary.size(); ++s) {
      // Only the summary word that holds `next` is masked. With members 0 and 4160 and `from` 1,
      // summary word 0 gives nothing, summary word 1 has bit 1, so w is 65 and the position 65 *
      // 64 = 4160.
      const uint64_t members = set.summary[s] & (s == next / BITS ? from_bit(next % BITS) : ~0ull);
      if (members != 0) {
        w = s * BITS + static_cast<uint32_t>(std::countr_zero(members));
        break;
      }
    }
    if (w >= words) return -1;
    bits = set.words[w];
  }
  const uint32_t position = w * BITS + static_cast<uint32_t>(std::countr_zero(bits));
  return position < to ? static_cast<int32_t>(position) : -1;
}

}  // namespace sb
