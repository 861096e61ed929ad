// Lines of a catalogue file: reading them and splitting each into a key and a text.
//
// Grammar (one entry per line; every byte of the file is outside input):
//
//   line    = comment | blank | entry
//   comment = ("*" | "#") in the very first column, anything after it
//   blank   = spaces only (a tab counts as a space)
//   entry   = spaces* key separator+ text
//   key     = one or more bytes up to the first space or "|"
//   separator = " " | "|"
//   text    = '"' bytes up to the next '"' (the closing quote is not part of it; what follows
//             it is ignored)
//           | any other bytes to the end of the line, trailing spaces dropped; a text whose
//             closing quote is missing is taken the same way, without its opening quote
//
// A key with nothing after it is no entry. An empty quoted text ("") is an entry with an empty
// text. In the text "\\" "\a" "\b" "\n" "\r" "\t" become one backslash, bell, backspace, line
// feed, carriage return and tab; a backslash before any other byte stays as it is.
//
// Reading: a line ends at the first line feed; a carriage return right before it is dropped, as
// a Windows text stream does. At most CATALOGUE_LINE_MAX bytes of a line are kept; the rest of
// an over-long line is skipped, never taken as a line of its own. A NUL byte ends the line's
// content (the bytes after it, up to the line feed, are skipped).
#pragma once

#include <cstddef>
#include <cstdio>

namespace sb {

inline constexpr std::size_t CATALOGUE_LINE_MAX = 511;

// Reads the next line into `line` (CATALOGUE_LINE_MAX + 1 bytes), tabs already spaces, always
// terminated. Gives its length, or -1 at the end of the file when no byte was left.
int read_catalogue_line(std::FILE* file, char* line);

struct CatalogueLine {
  const char* key;  // terminated, within the line
  char* text;        // terminated, within the line, escapes replaced
  std::size_t text_length;
};

// Splits `line` in place. 1 when it holds an entry (`entry` filled), 0 for a comment, a blank
// line or a key without text.
int parse_catalogue_line(char* line, CatalogueLine* entry);

}  // namespace sb
