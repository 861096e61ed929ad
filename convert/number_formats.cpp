#include "convert/number_formats.h"

#include <cmath>

namespace sb {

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

}  // namespace sb
