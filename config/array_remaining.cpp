#include "config/array_remaining.h"

#include <cstring>
#include <limits>

namespace sb {
namespace {

constexpr uint64_t NUMBER_MAX = std::numeric_limits<uint32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at *p (none: 0), saturating at NUMBER_MAX, and moves *p past them.
uint64_t read_number(const char** p) {
  uint64_t value = 0;
  for (; is_digit(**p); ++*p) {
    value = value * 10 + static_cast<uint64_t>(**p - '0');
    if (value > NUMBER_MAX) value = NUMBER_MAX;
  }
  return value;
}

uint64_t saturating_product(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

uint64_t saturating_sum(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The numbers of a dims text into `dims`; their count, or -1 for more than the maximum.
int read_dimensions(const char* text, uint64_t (&dims)[ARRAY_MAX_DIMENSIONS]) {
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == ARRAY_MAX_DIMENSIONS) return -1;
    while (*p == ' ') ++p;
    dims[count++] = read_number(&p);
    p = std::strchr(p, ',');
    if (p == nullptr) return count;
    ++p;
  }
}

}  // namespace

uint32_t array_remaining(const char* tag_name, const char* dims) {
  const char* name = tag_name == nullptr ? "" : tag_name;
  // 1. Not an array element.
  const char* group = std::strchr(name, '[');
  if (group == nullptr) return 1;

  // 2. The dimensions and their product.
  uint64_t d[ARRAY_MAX_DIMENSIONS] = {};
  const int k = read_dimensions(dims == nullptr ? "" : dims, d);
  if (k < 0) return 0;
  uint64_t total = 1;
  for (int i = 0; i < k; ++i) total = saturating_product(total, d[i]);

  // 3. The element's index, group by group; each group's digits lie between its "[" and "]".
  uint64_t index = 0;
  int j = 1;
  for (; group != nullptr; ++j, group = std::strchr(group, '[')) {
    if (j > k) return 0;
    const char* p = group + 1;
    while (*p != '\0' && *p != ']' && *p != '[' && !is_digit(*p)) ++p;
    if (!is_digit(*p)) return 0;
    index = saturating_sum(index, read_number(&p));
    if (j < k) index = saturating_product(index, d[j]);
    group = p;
  }
  if (j - 1 != k) return 0;

  // 4.
  if (total <= index) return 0;
  const uint64_t remaining = total - index;
  return remaining > NUMBER_MAX ? static_cast<uint32_t>(NUMBER_MAX)
                                : static_cast<uint32_t>(remaining);
}

}  // namespace sb
