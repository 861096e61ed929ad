// How many elements an item record may map, from the element its tag name names to the end of
// its array: the bound that keeps an array run inside its array.
//
// The name's subscript ("PUMP[3]", "GRID[1][2]") is read group by group from its first "[";
// the dimensions come from the record's own dims text, decimal numbers separated by ","
// ("10", "3,4"). Numbers are paired from the start: group j's index is multiplied by every
// later dimension, so [i][j] in "n,m" is element i * m + j.
#pragma once

#include <cstdint>

namespace sb {

inline constexpr int ARRAY_MAX_DIMENSIONS = 5;

// The number of elements from the named element to the end of the array:
//   - 1 for a name without "[" (not an array element: one element whatever the count);
//   - total - index when the dimensions' product is above the element's index, else 0.
// Dimensions: the first number at the start of `dims`, each further one right after a ","
// (blanks before the digits are skipped); a missing number counts 0, so an empty dims text
// gives 0 for a subscripted name.
// 0 also when the name does not name an element of these dimensions: more than
// ARRAY_MAX_DIMENSIONS numbers, a subscript group without digits, or a number of groups other
// than the number of dimensions (the file gives one index per dimension; any other count
// would give an index below the element's, and the run would pass the array's end).
// Numbers are read saturating, so no text makes the arithmetic wrap. Null texts count empty.
uint32_t array_remaining(const char* tag_name, const char* dims);

}  // namespace sb
