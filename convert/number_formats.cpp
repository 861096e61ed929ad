#include "convert/number_formats.h"

#include <cmath>
#include <limits>

namespace sb {

uint16_t decade_encode(int16_t x) {
  if (x <= 0) return 0;
  // Comparisons, not log10: exact at every power of ten.
  unsigned decades = 0;
  for (int limit = 10; decades < 4 && x >= limit; limit *= 10) ++decades;
  return static_cast<uint16_t>((decades % 4) << 14);
}

uint16_t fix14_encode(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2.0) return 0x7FFF;
  if (x <= -2.0) return 0xFFFF;
  uint16_t word = x <= 0.0 ? 0x8000 : 0;
  double fraction = std::fabs(x);  // below 2.0 here
  if (fraction >= 1.0) {
    word |= 0x4000;
    fraction -= 1.0;  // exact for values in [1, 2)
  }
  // fraction in [0, 1): times 2^14 is exact, the floor lies in 0..16383.
  return static_cast<uint16_t>(word | static_cast<uint16_t>(std::floor(fraction * 16384.0)));
}

float real32_from_double(double x) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest single and the next power of two: from here on the nearest
  // rounding (ties to even: the largest single's last bit is odd) is infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (x >= overflow) return std::numeric_limits<float>::infinity();
  if (x <= -overflow) return -std::numeric_limits<float>::infinity();
  if (x > largest) return std::numeric_limits<float>::max();
  if (x < -largest) return -std::numeric_limits<float>::max();
  return static_cast<float>(x);  // in range (or NaN): rounded to nearest
}

}  // namespace sb
