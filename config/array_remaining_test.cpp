#include "config/array_remaining.h"

#include <gtest/gtest.h>

namespace sb {
namespace {

struct RemainingCase {
  const char* name;
  const char* dims;
  uint32_t remaining;
};

TEST(ArrayRemaining, FromTheNamedElementToTheEnd) {
  const RemainingCase cases[] = {
      {"PUMP", "", 1},             // not an element: one element whatever the count
      {"PUMP", "10", 1},           // dims without a subscript: still one element
      {"LEVEL[3]", "10", 7},       // element 3 of 10: 3..9
      {"LEVEL[0]", "10", 10},
      {"LEVEL[9]", "10", 1},       // the last element
      {"LEVEL[10]", "10", 0},      // beyond the end
      {"LEVEL[4000000000]", "10", 0},
      {"GRID[1][2]", "3,4", 6},    // index 1 * 4 + 2 = 6 of 12
      {"GRID[0][0]", "3,4", 12},
      {"GRID[2][3]", "3,4", 1},
      {"GRID[0][5]", "3,4", 7},    // an inner index past its dimension counts on: index 5
      {"GRID[2][4]", "3,4", 0},    // index 12 of 12
      {"CUBE[1][2][3]", "2, 3,4", 24 - (1 * 12 + 2 * 4 + 3)},  // blanks before a number
      {"N:TANK[5].LEVEL", "8", 3}, // node and member around the subscript
      {"V[1][1][1][1][1]", "2,2,2,2,2", 1},  // five dimensions
      {"LEVEL[3", "10", 7},         // no closing bracket: the digits still name element 3
  };
  for (const RemainingCase& c : cases) {
    EXPECT_EQ(array_remaining(c.name, c.dims), c.remaining) << c.name << " / " << c.dims;
  }
}

TEST(ArrayRemaining, NamesThatNameNoElementOfTheDimensionsGiveZero) {
  const RemainingCase cases[] = {
      {"LEVEL[3]", "", 0},            // missing number counts 0
      {"GRID[1][2]", "3,", 0},        // second dimension missing: product 0
      {"GRID[1][2]", ",4", 0},
      {"LEVEL[]", "10", 0},           // a group without digits
      {"LEVEL[x]", "10", 0},
      {"GRID[1][2]", "12", 0},        // more groups than dimensions
      {"GRID[1]", "3,4", 0},          // fewer groups than dimensions
      {"V[0][0][0][0][0][0]", "2,2,2,2,2,2", 0},  // six dimensions
  };
  for (const RemainingCase& c : cases) {
    EXPECT_EQ(array_remaining(c.name, c.dims), c.remaining) << c.name << " / " << c.dims;
  }
}

TEST(ArrayRemaining, HugeNumbersSaturateInsteadOfWrapping) {
  // 65536 * 65536 wraps to 0 in 32 bits; saturated it stays far above any 16-bit count.
  EXPECT_EQ(array_remaining("A[0][0]", "65536,65536"), 0xFFFFFFFFu);
  EXPECT_EQ(array_remaining("A[1]", "99999999999999999999"), 0xFFFFFFFFu - 1);
  EXPECT_EQ(array_remaining(nullptr, nullptr), 1u);
  EXPECT_EQ(array_remaining("A[2]", nullptr), 0u);
}

}  // namespace
}  // namespace sb
