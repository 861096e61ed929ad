#include "convert/element_access.h"

#include <utility>

namespace sb {

BitSelect select_bit(const ElementFormat& format, uint16_t address, uint16_t start,
                     uint16_t bit_number) {
  if (format.size_class == 0) {
    // 2^16 is a multiple of 8, so the wrapped 16-bit difference gives the same position.
    const unsigned position = static_cast<uint16_t>(address - start) % 8u;
    return {1, format.lsb_first ? 1u << position : 0x80u >> position};
  }
  if (format.size_class != 1 && format.size_class != 2 && format.size_class != 4) {
    return {0, 0};
  }
  const int element_bits = 8 * format.size_class;
  const int n = int{bit_number} - (format.bit_origin1 ? 1 : 0);
  // The guard keeps every shift below the element's width, whatever the configured number.
  if (n < 0 || n >= element_bits) return {format.size_class, 0};
  const uint32_t top = uint32_t{1} << (element_bits - 1);
  return {format.size_class, format.lsb_first ? uint32_t{1} << n : top >> n};
}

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

void reverse_bytes(unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
}

}  // namespace sb
