#include "runtime/macro_expand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sb {

char* env_lookup(const char* name, char* buffer, int size) {
  if (name == nullptr || buffer == nullptr || size <= 0) return nullptr;
  const char* value = std::getenv(name);
  if (value == nullptr) return nullptr;
  const std::size_t n = std::min(std::strlen(value), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return buffer;
}

std::size_t expand_macros(const char* text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  const std::size_t room = size - 1;
  std::size_t len = 0;
  const char* p = text == nullptr ? "" : text;
  while (*p != '\0' && len < room) {
    if (*p != '{') {
      out[len++] = *p++;
      continue;
    }
    // 1. The name runs to the closing brace, or to the end of the text without one.
    const char* name_start = ++p;
    while (*p != '\0' && *p != '}') ++p;
    const std::size_t name_len = std::min(static_cast<std::size_t>(p - name_start), MACRO_NAME_MAX);
    if (*p == '}') ++p;
    // 2. Its value goes in as far as it fits; an unset variable or "{}" adds nothing.
    if (name_len == 0) continue;
    char name[MACRO_NAME_MAX + 1];
    std::memcpy(name, name_start, name_len);
    name[name_len] = '\0';
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    while (*value != '\0' && len < room) out[len++] = *value++;
  }
  out[len] = '\0';
  return len;
}

}  // namespace sb
