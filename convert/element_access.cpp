/*
 * Sets or clears one selected bit by reading its element as a number, changing that number and
 * storing it back in the same byte order, and reverses runs of bytes in place.
 */
#include "convert/element_access.h"

#include <utility>

namespace sb {

void write_bit(unsigned char* element, bool swap, BitSelect select, bool value) {
  if (select.mask == 0) return;  // a bit outside the element changes nothing
  if (select.width == 1) {
    const auto mask = static_cast<unsigned char>(select.mask);
    element[0] = static_cast<unsigned char>(value ? element[0] | mask : element[0] & ~mask);
  } else if (select.width == 2) {
    const auto mask = static_cast<uint16_t>(select.mask);
    const uint16_t word = read_word(element, swap);
    write_word(element, swap, static_cast<uint16_t>(value ? word | mask : word & ~mask));
  } else if (select.width == 4) {
    const uint32_t bits = read_long(element, swap);
    write_long(element, swap, value ? bits | select.mask : bits & ~select.mask);
  }
}

// The loop stops at n / 2, so an odd count keeps its middle byte, and a count of 0 or 1 changes
// nothing.
void reverse_bytes(unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
}

}  // namespace sb
