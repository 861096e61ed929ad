#include "runtime/catalogue_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sb {
namespace {

struct LineCase {
  std::string line;
  int entries;  // 1: an entry with the key and text below
  std::string key;
  std::string text;
};

TEST(CatalogueLine, SplitsKeyAndText) {
  const LineCase cases[] = {
      // Quotes keep trailing spaces; without them they go.
      {"START | \"Running  \"", 1, "START", "Running  "},
      {"START | Running  ", 1, "START", "Running"},
      {"START|Running", 1, "START", "Running"},
      {"START  ||  | Running task", 1, "START", "Running task"},
      // Only the very first column makes a comment.
      {"# x", 0, "", ""},
      {"* x", 0, "", ""},
      {"  # x", 1, "#", "x"},
      {" *key text", 1, "*key", "text"},
      // Blank lines and keys without text are no entries.
      {"", 0, "", ""},
      {"     ", 0, "", ""},
      {"KEY", 0, "", ""},
      {"KEY   ", 0, "", ""},
      {"KEY | |", 0, "", ""},
      // Quotes: up to the next quote; a missing one takes the rest without trailing spaces.
      {"KEY \"unterminated text  ", 1, "KEY", "unterminated text"},
      {"KEY \"", 1, "KEY", ""},
      {"KEY \"\"", 1, "KEY", ""},
      {"KEY \"a b\" ignored", 1, "KEY", "a b"},
      {"KEY a \"b\" c", 1, "KEY", "a \"b\" c"},
      {"KEY \"a\\\"b\"", 1, "KEY", "a\\"},
      // Escapes.
      {"K line\\none", 1, "K", "line\none"},
      {"K a\\qb", 1, "K", "a\\qb"},
      {"K \\\\", 1, "K", "\\"},
      {"K \\\\n", 1, "K", "\\n"},
      {"K \\a\\b\\r\\t", 1, "K", "\a\b\r\t"},
      {"K end\\", 1, "K", "end\\"},
      {"K \"%s  \\n\"", 1, "K", "%s  \n"},
  };
  for (const LineCase& c : cases) {
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.push_back('\0');
    CatalogueLine entry{};
    ASSERT_EQ(parse_catalogue_line(buffer.data(), &entry), c.entries) << c.line;
    if (c.entries == 0) continue;
    EXPECT_EQ(std::string(entry.key), c.key) << c.line;
    EXPECT_EQ(std::string(entry.text, entry.text_length), c.text) << c.line;
    EXPECT_EQ(std::string(entry.text), c.text) << c.line;
  }
}

// All lines of `bytes`, read as a catalogue file.
std::vector<std::string> read_all(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  std::vector<std::string> lines;
  char line[CATALOGUE_LINE_MAX + 1 + 8];
  std::fill(std::begin(line), std::end(line), 0x42);
  for (int n; (n = read_catalogue_line(file, line)) >= 0;) {
    EXPECT_EQ(static_cast<std::size_t>(n), std::string(line).size());
    for (std::size_t i = CATALOGUE_LINE_MAX + 1; i < sizeof line; ++i) EXPECT_EQ(line[i], 0x42);
    lines.emplace_back(line);
  }
  std::fclose(file);
  return lines;
}

TEST(CatalogueLine, ReadsLines) {
  using Lines = std::vector<std::string>;
  const std::string long511(511, 'a');
  const struct {
    std::string bytes;
    Lines want;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\tb\nc", {"a b", "c"}},
      {"a\r\nb\r\n", {"a", "b"}},   // Windows line ends
      {"a\rb\n", {"a\rb"}},         // a carriage return inside stays
      {"a\r", {"a\r"}},
      {std::string("ab\0cd\nef", 8), {"ab", "ef"}},  // a NUL ends the line's content
      {long511 + "\nnext", {long511, "next"}},
      {long511 + "TAIL\nnext", {long511, "next"}},  // the tail is skipped, not a line
      {long511 + "\r\nnext", {long511, "next"}},
      {std::string(510, 'a') + "\r\n", {std::string(510, 'a')}},
      {std::string(511, 'a') + "\rX\n", {long511}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.bytes), c.want) << c.bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace sb
