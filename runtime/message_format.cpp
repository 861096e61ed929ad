#include "runtime/message_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sb {
namespace {

constexpr int MAX_NUMBER_DIGITS = 3;  // width and precision: larger ones only waste the buffer

// Width in bytes of the integer a length modifier names, or 0 for one that integers lack.
std::size_t integer_width(const char* length) {
  if (length[0] == '\0' || std::strcmp(length, "h") == 0 || std::strcmp(length, "hh") == 0) {
    return sizeof(int);
  }
  if (std::strcmp(length, "l") == 0) return sizeof(long);
  if (std::strcmp(length, "ll") == 0) return sizeof(long long);
  if (std::strcmp(length, "j") == 0) return sizeof(intmax_t);
  if (std::strcmp(length, "z") == 0) return sizeof(std::size_t);
  if (std::strcmp(length, "t") == 0) return sizeof(std::ptrdiff_t);
  return 0;
}

bool fits_integer(char letter, std::size_t width) {
  if (width == 4) return letter == 'd' || letter == 'u';
  if (width == 8) return letter == 'D' || letter == 'U';
  return false;
}

// Skips up to MAX_NUMBER_DIGITS digits; false when there are more.
bool skip_number(const char*& p) {
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    if (++digits > MAX_NUMBER_DIGITS) return false;
    ++p;
  }
  return true;
}

// Checks the conversion that starts after a '%' at `p` against `letter` (0 when no argument is
// left) and moves `p` behind it. 1 when it takes the argument, 0 for "%%", -1 when it does not
// fit.
int check_conversion(const char*& p, char letter) {
  if (*p == '%') {
    ++p;
    return 0;
  }
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
  if (!skip_number(p)) return -1;
  if (*p == '.') {
    ++p;
    if (!skip_number(p)) return -1;
  }
  char length[3] = {};
  for (std::size_t n = 0; n < 2 && *p != '\0' && std::strchr("hljztL", *p) != nullptr; ++n) {
    length[n] = *p++;
  }
  const char conversion = *p;
  if (conversion == '\0' || letter == '\0') return -1;
  ++p;
  if (std::strchr("diouxX", conversion) != nullptr) {
    return fits_integer(letter, integer_width(length)) ? 1 : -1;
  }
  if (std::strchr("fFeEgGaA", conversion) != nullptr) {
    const bool plain = length[0] == '\0' || std::strcmp(length, "l") == 0;
    return plain && letter == 'f' ? 1 : -1;
  }
  if (length[0] != '\0') return -1;  // %lc, %ls (wide), %hp and the like
  if (conversion == 'c') return letter == 'd' || letter == 'u' ? 1 : -1;
  if (conversion == 's') return letter == 's' ? 1 : -1;
  if (conversion == 'p') return letter == 'p' ? 1 : -1;
  return -1;  // %n and everything unknown
}

// Appends to out[*used .. size-1], cut, always terminated.
void append(char* out, std::size_t size, std::size_t* used, const char* text) {
  while (*text != '\0' && *used + 1 < size) out[(*used)++] = *text++;
  out[*used] = '\0';
}

// The key, then each argument after one space, read by its signature letter.
void format_plainly(char* out, std::size_t size, const char* key, const char* signature,
                    std::va_list args) {
  std::size_t used = 0;
  out[0] = '\0';
  append(out, size, &used, key != nullptr ? key : "");
  for (const char* letter = signature; *letter != '\0'; ++letter) {
    char number[64];
    const char* shown = number;
    switch (*letter) {
      case 'd': std::snprintf(number, sizeof number, "%d", va_arg(args, int)); break;
      case 'u': std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned int)); break;
      case 'D': std::snprintf(number, sizeof number, "%lld", va_arg(args, long long)); break;
      case 'U':
        std::snprintf(number, sizeof number, "%llu", va_arg(args, unsigned long long));
        break;
      case 'f': std::snprintf(number, sizeof number, "%g", va_arg(args, double)); break;
      case 's': shown = va_arg(args, const char*); break;
      default: std::snprintf(number, sizeof number, "%p", va_arg(args, const void*)); break;
    }
    append(out, size, &used, " ");
    append(out, size, &used, shown != nullptr ? shown : "");
  }
}

}  // namespace

bool format_fits(const char* text, const char* signature) {
  if (text == nullptr || signature == nullptr) return false;
  const char* next = signature;
  for (const char* p = text; *p != '\0';) {
    if (*p++ != '%') continue;
    const int taken = check_conversion(p, *next);
    if (taken < 0) return false;
    next += taken;
  }
  return true;
}

int format_message(char* out, std::size_t size, const char* key, const char* text,
                   const char* signature, std::va_list args) {
  if (format_fits(text, signature)) {
    // The text is a checked format: every conversion reads the argument its letter promises.
    if (std::vsnprintf(out, size, text, args) < 0) out[0] = '\0';
    return 1;
  }
  format_plainly(out, size, key, signature != nullptr ? signature : "", args);
  return 0;
}

}  // namespace sb
