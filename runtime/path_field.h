// Copies into the fixed text fields of the path object: always terminated, always cut.
// Internal to the path modules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace sb {

// Copies `text` into a buffer of `size` bytes (size > 0), cut at size - 1 characters.
inline void copy_text(char* buffer, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(text.size(), size - 1);
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Copies at most `max` characters of `text`, and never more than the field holds.
template <std::size_t N>
void set_field(char (&field)[N], std::string_view text, std::size_t max = N - 1) {
  copy_text(field, std::min(max, N - 1) + 1, text);
}

// Appends `text` to the field's current content, cut at the field.
template <std::size_t N>
void append_field(char (&field)[N], std::string_view text) {
  const std::size_t len = std::strlen(field);
  const std::size_t n = std::min(text.size(), N - 1 - len);
  if (n > 0) std::memcpy(field + len, text.data(), n);
  field[len + n] = '\0';
}

}  // namespace sb
