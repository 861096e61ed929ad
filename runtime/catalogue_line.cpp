#include "runtime/catalogue_line.h"

#include <cstring>

namespace sb {
namespace {

// The byte that a backslash and `c` stand for, or 0 when the pair stays as it is.
char escaped(char c) {
  switch (c) {
    case '\\': return '\\';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// Replaces the escapes of text[0, length) in place; gives the new length.
std::size_t replace_escapes(char* text, std::size_t length) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < length; ++in) {
    const char c = text[in];
    const char replacement = c == '\\' && in + 1 < length ? escaped(text[in + 1]) : 0;
    if (replacement != 0) {
      text[out++] = replacement;
      ++in;
    } else {
      text[out++] = c;
    }
  }
  text[out] = '\0';
  return out;
}

}  // namespace

int read_catalogue_line(std::FILE* file, char* line) {
  std::size_t len = 0;
  bool skipping = false;  // after a NUL byte, or once the line is full
  int c = std::fgetc(file);
  if (c == EOF) {
    line[0] = '\0';
    return -1;
  }
  for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
    if (c == '\0' || len == CATALOGUE_LINE_MAX) skipping = true;
    if (skipping) continue;
    line[len++] = c == '\t' ? ' ' : static_cast<char>(c);
  }
  // A carriage return right before the line feed is the Windows line end.
  if (c == '\n' && !skipping && len > 0 && line[len - 1] == '\r') {
    --len;
  }
  line[len] = '\0';
  return static_cast<int>(len);
}

int parse_catalogue_line(char* line, CatalogueLine* entry) {
  // 1. Comments only in the very first column.
  if (line[0] == '*' || line[0] == '#') return 0;
  // 2. The key, after leading spaces.
  char* p = line;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;
  char* key = p;
  while (*p != '\0' && *p != ' ' && *p != '|') ++p;
  char* key_end = p;
  // 3. The separators; nothing after them: no entry.
  while (*p == ' ' || *p == '|') ++p;
  if (*p == '\0') return 0;
  *key_end = '\0';
  // 4. The text: quoted up to the next quote, else to the end without trailing spaces.
  char* text = p;
  std::size_t length = 0;
  char* closing = nullptr;
  if (*text == '"') {
    ++text;
    closing = std::strchr(text, '"');
  }
  if (closing != nullptr) {
    length = static_cast<std::size_t>(closing - text);
  } else {
    length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') --length;
  }
  entry->key = key;
  entry->text = text;
  entry->text_length = replace_escapes(text, length);
  return 1;
}

}  // namespace sb
