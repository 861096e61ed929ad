/*
 * Checks the search of a position set in two ways: one test compares it with std::set over a grid
 * of start and end points, erasing a member after each pass, and the other takes sets of size 0
 * and 1 through repeated inserts, repeated erases and resets. The member count is not read
 * directly; it shows through the search, which gives -1 at once when the count is 0.
 */
#include "platform/mvkernel/position_set.h"

#include <gtest/gtest.h>

#include <set>

namespace sb {
namespace {

// The search against a plain ordered set, at word and summary-word boundaries.
TEST(PositionSet, FirstMemberMatchesAnOrderedSetAcrossWordBoundaries) {
  PositionSet set;
  position_set_reset(set, 65535);
  std::set<uint32_t> model;
  for (uint32_t p : {0u, 63u, 64u, 4095u, 4096u, 4160u, 65534u}) {
    position_set_insert(set, p);
    model.insert(p);
  }
  const uint32_t probes[] = {0, 1, 63, 64, 65, 127, 128, 4095, 4096, 4097, 4159, 4161,
                             8191, 8192, 65533, 65534, 65535};
  for (int round = 0; round < 3; ++round) {
    for (uint32_t from : probes) {
      for (uint32_t to : {from, from + 1, from + 64, 4096u, 65535u, 70000u}) {
        auto it = model.lower_bound(from);
        // The conditional is unsigned, so its -1 becomes 4294967295 and turns back into -1 in the
        // int32_t.
        const int32_t expected = it != model.end() && *it < to && *it < 65535 ? *it : -1;
        EXPECT_EQ(position_set_first(set, from, to), expected)
            << "round " << round << " [" << from << ", " << to << ")";
      }
    }
    // Erase one member per round; an emptied word must drop out of the summary.
    const uint32_t gone = round == 0 ? 4096u : round == 1 ? 63u : 65534u;
    // With 4096 gone, word 64 is empty, and a search from 4096 must go on to 4160 in word 65.
    position_set_erase(set, gone);
    model.erase(gone);
    EXPECT_FALSE(position_set_contains(set, gone));
  }
  EXPECT_TRUE(position_set_contains(set, 4160));
  EXPECT_FALSE(position_set_contains(set, 70000)) << "past the size";
}

TEST(PositionSet, EmptyAndTinySets) {
  PositionSet set;
  position_set_reset(set, 0);
  EXPECT_EQ(position_set_first(set, 0, 10), -1);
  position_set_reset(set, 1);
  EXPECT_EQ(position_set_first(set, 0, 1), -1);
  position_set_insert(set, 0);
  EXPECT_EQ(position_set_first(set, 0, 1), 0);
  EXPECT_EQ(position_set_first(set, 0, 0), -1);
  EXPECT_EQ(position_set_first(set, 1, 5), -1);
  position_set_insert(set, 0);  // again: still one member
  position_set_erase(set, 0);
  EXPECT_EQ(position_set_first(set, 0, 1), -1) << "an insert twice is one member";
  position_set_erase(set, 0);  // again: nothing to take
  // Had the second erase lowered the count below 0, it would have wrapped, and this insert would
  // bring it back to 0 and hide the member.
  position_set_insert(set, 0);
  EXPECT_EQ(position_set_first(set, 0, 1), 0) << "an erase of a non-member counted";
  position_set_reset(set, 1);
  EXPECT_FALSE(position_set_contains(set, 0)) << "a reset empties the set";
  EXPECT_EQ(position_set_first(set, 0, 1), -1);
}

}  // namespace
}  // namespace sb
