// Parsing platform file names into the path object: ordinary and bracket notation, and the
// current working directory.
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/fs/native_path.h"
#include "runtime/macro_expand.h"
#include "runtime/path.h"
#include "runtime/path_field.h"

namespace sb {
namespace {

constexpr std::size_t PARSE_TEXT_SIZE = 512;  // a text to parse, macros expanded
constexpr std::size_t UNC_NODE_MAX = 62;      // node after "\\"
constexpr std::size_t CWD_SIZE = 257;         // the working directory, up to 256 characters

constexpr auto npos = std::string_view::npos;

bool valid(const PathSpec* path) { return path != nullptr && path->check == PATH_CHECK; }

// The object to fill: the caller's, cleared, or a new one.
PathSpec* prepare(PathSpec* path) {
  if (path == nullptr) return path_new();
  if (!valid(path)) return nullptr;
  std::memset(path, 0, sizeof *path);
  path->check = PATH_CHECK;
  return path;
}

// The directory field from `text` with every "\" as "/", cut at the field.
void set_directory(PathSpec* path, std::string_view text) {
  set_field(path->directory, text);
  for (char* p = path->directory; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

// A name "x@node" ends at the at sign; what follows it is the node.
std::string_view take_at_node(PathSpec* path, std::string_view name) {
  const std::size_t at = name.find('@');
  if (at == npos) return name;
  set_field(path->node, name.substr(at + 1));
  return name.substr(0, at);
}

// Full path: the text after the last separator is the file, the rest the directory; a lone
// leading separator stays as the directory "/". The split is made on the whole text before the
// fields cut it, so an over-long directory never turns its tail into the file name.
void split_file(PathSpec* path, std::string_view rest, bool at_node) {
  const std::size_t slash = rest.find_last_of("/\\");
  std::string_view directory;
  std::string_view file = rest;
  if (slash != npos) {
    directory = slash == 0 ? rest.substr(0, 1) : rest.substr(0, slash);
    file = rest.substr(slash + 1);
  }
  if (at_node) file = take_at_node(path, file);
  set_directory(path, directory);
  set_field(path->file, file);
}

void parse_ordinary(PathSpec* path, std::string_view text, bool full) {
  std::string_view rest = text;
  // 1. Node: "\\node\..." or "node!...".
  if (rest.substr(0, 2) == "\\\\") {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("\\/");
    set_field(path->node, rest.substr(0, end), UNC_NODE_MAX);
    rest = end == npos ? std::string_view() : rest.substr(end);
    if (rest.find(':') != npos) rest.remove_prefix(1);  // "\\node\C:\dir": drop the separator
  } else if (const std::size_t bang = rest.rfind('!'); bang != npos) {
    set_field(path->node, rest.substr(0, bang));
    for (char* p = path->node; *p != '\0'; ++p) {
      if (*p == '!') *p = '.';
    }
    rest.remove_prefix(bang + 1);
  }
  // 2. Device: up to the first colon.
  if (const std::size_t colon = rest.find(':'); colon != npos) {
    set_field(path->device, rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  // 3.-5. Directory, file, and a node after an at sign.
  if (full) {
    split_file(path, rest, true);
  } else {
    set_directory(path, take_at_node(path, rest));
  }
}

// "node::dev:[dir.sub]file": brackets open and close directory levels, "." inside them
// separates levels, "[." opens a relative directory, "[]" is nothing.
void parse_bracket(PathSpec* path, std::string_view text, bool full) {
  std::string_view rest = text;
  const std::size_t bracket = rest.find_first_of("[<");
  // 1. Node and device, both before the first bracket.
  if (const std::size_t colons = rest.find("::"); colons != npos && colons < bracket) {
    set_field(path->node, rest.substr(0, colons));
    rest.remove_prefix(colons + 2);
  }
  if (const std::size_t colon = rest.find(':'); colon != npos && colon < rest.find_first_of("[<")) {
    set_field(path->device, rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  // 2. The directory, one character at a time. Each character writes at most one, so the
  // scratch holds the whole of a parse text.
  char out[PARSE_TEXT_SIZE];
  std::size_t n = 0;
  bool inside = false;
  auto separator_just_written = [&] { return n > 0 && out[n - 1] == '/'; };
  auto put_separator = [&] {
    if (!separator_just_written()) out[n++] = '/';
  };
  for (std::size_t i = 0; i < rest.size() && n < sizeof out - 1; ++i) {
    const char c = rest[i];
    const char next = i + 1 < rest.size() ? rest[i + 1] : '\0';
    if (c == '/' || c == '\\') {
      put_separator();
    } else if (c == '[' || c == '<') {
      if (next == ']' || next == '>') {
        ++i;  // "[]": the current directory, nothing to write
      } else if (next == '.') {
        inside = true;  // "[.": relative, the dot only opens
        ++i;
      } else {
        inside = true;
        put_separator();  // absolute
      }
    } else if (c == ']' || c == '>') {
      inside = false;
      put_separator();
    } else if (c == '.' && inside) {
      put_separator();
    } else {
      out[n++] = c;
    }
  }
  const std::string_view directory(out, n);
  // 3. The split of a full path.
  if (full) {
    split_file(path, directory, false);
  } else {
    set_directory(path, directory);
  }
}

// The text to parse: macros expanded when it holds "{", and cut at 511 characters either way.
std::string_view parse_text(const char* text, char (&buffer)[PARSE_TEXT_SIZE]) {
  const char* source = text == nullptr ? "" : text;
  if (std::strchr(source, '{') != nullptr) {
    return {buffer, expand_macros(source, buffer, sizeof buffer)};
  }
  set_field(buffer, source);
  return buffer;
}

PathSpec* parse_view(PathSpec* path, std::string_view view, bool full) {
  path = prepare(path);
  if (path == nullptr) return nullptr;
  if (view.find('[') != npos) {
    parse_bracket(path, view, full);
  } else {
    parse_ordinary(path, view, full);
  }
  return path;
}

}  // namespace

PathSpec* path_parse(PathSpec* path, const char* text) {
  if (path != nullptr && !valid(path)) return nullptr;
  char buffer[PARSE_TEXT_SIZE];
  return parse_view(path, parse_text(text, buffer), true);
}

PathSpec* path_parse_directory(PathSpec* path, const char* text) {
  if (path != nullptr && !valid(path)) return nullptr;
  char buffer[PARSE_TEXT_SIZE];
  const std::string_view view = parse_text(text, buffer);
  if (view == "." || view == "[]") return path_current(path);
  if (view == ".." || view == "[-]") {
    path = path_current(path);
    if (path != nullptr) path_step(path, "..");
    return path;
  }
  return parse_view(path, view, false);
}

PathSpec* path_current(PathSpec* path) {
  path = prepare(path);
  if (path == nullptr) return nullptr;
  // Taken literally: a working directory may hold "{", "[", "!" or "@" in a folder name, and
  // none of them means anything here. Only a drive letter is split off.
  char cwd[CWD_SIZE];
  if (fs_current_directory(cwd, sizeof cwd) != 0) return path;  // unknown: stays empty
  std::string_view rest(cwd);
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    set_field(path->device, rest.substr(0, 1));
    rest.remove_prefix(2);
  }
  set_directory(path, rest);
  return path;
}

}  // namespace sb
