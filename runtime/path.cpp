// The path object: creation, combination, stepping, file name and formatting.
#include "runtime/path.h"

#include <cstring>
#include <string_view>

#include "platform/memory/memory.h"
#include "runtime/macro_expand.h"
#include "runtime/path_field.h"

namespace sb {
namespace {

constexpr std::size_t STEP_EXPANSION_SIZE = 256;  // a step's text, macros expanded

bool valid(const PathSpec* path) { return path != nullptr && path->check == PATH_CHECK; }

bool is_up(std::string_view text) { return text == ".." || text == "[-]"; }
bool is_here(std::string_view text) { return text == "." || text == "[]"; }

// One level up. A trailing separator is no level of its own. A relative directory with no "/"
// left becomes empty (the current directory); an empty one, or one that already ends in "..",
// gets a further ".." so that the step is not lost.
void step_up(char (&directory)[256]) {
  std::size_t len = std::strlen(directory);
  while (len > 1 && directory[len - 1] == '/') --len;
  const std::string_view dir(directory, len);
  const std::size_t slash = dir.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
  if (len == 0 || last == "..") {
    directory[len] = '\0';
    append_field(directory, len == 0 ? ".." : "/..");
    return;
  }
  if (slash == std::string_view::npos) {
    directory[0] = '\0';
  } else if (slash == 0) {
    directory[1] = '\0';  // the root stays
  } else {
    directory[slash] = '\0';
  }
}

}  // namespace

PathSpec* path_new() {
  auto* path = static_cast<PathSpec*>(mem_obtain(sizeof(PathSpec)));
  if (path == nullptr) return nullptr;
  path->check = PATH_CHECK;
  return path;
}

void path_free(PathSpec* path) {
  if (!valid(path)) return;
  path->check = 0;
  mem_release(path);
}

bool path_is_relative(const PathSpec* path) {
  return valid(path) && path->directory[0] != '/' && path->device[0] == '\0';
}

PathSpec* path_join(PathSpec* base, const PathSpec* child) {
  if (!valid(base) || !valid(child)) return nullptr;
  // 1. Node and device: the child's, when it names one.
  if (child->node[0] != '\0') set_field(base->node, child->node);
  if (child->device[0] != '\0') set_field(base->device, child->device);
  // 2. Directory: an absolute child stands alone; a relative one goes below the base.
  if (child->directory[0] == '/' || base->directory[0] == '\0') {
    set_field(base->directory, child->directory);
  } else if (child->directory[0] != '\0') {
    const std::size_t len = std::strlen(base->directory);
    if (base->directory[len - 1] != '/') append_field(base->directory, "/");
    append_field(base->directory, child->directory);
  }
  // 3. File: the child's, even when it has none.
  set_field(base->file, child->file);
  return base;
}

int path_step(PathSpec* path, const char* text) {
  if (!valid(path)) return -1;
  char name[STEP_EXPANSION_SIZE];
  expand_macros(text, name, sizeof name);
  const std::string_view step(name);
  if (is_up(step)) {
    step_up(path->directory);
  } else if (step.empty() || is_here(step)) {
    // nowhere
  } else if (path->directory[0] == '\0') {
    set_field(path->directory, step);  // a relative directory stays relative
  } else {
    const std::size_t len = std::strlen(path->directory);
    if (path->directory[len - 1] != '/') append_field(path->directory, "/");
    append_field(path->directory, step);
  }
  return 0;
}

int path_set_file(PathSpec* path, const char* text) {
  if (!valid(path)) return -1;
  expand_macros(text, path->file, sizeof path->file);
  return 0;
}

int path_set_extension(PathSpec* path, const char* extension) {
  if (!valid(path)) return -1;
  const char* ext = extension == nullptr ? "" : extension;
  if (*ext == '.') ++ext;
  char* dot = std::strrchr(path->file, '.');
  if (dot != nullptr) *dot = '\0';
  if (*ext != '\0') {
    append_field(path->file, ".");
    append_field(path->file, ext);
  }
  return 0;
}

char* path_text(const PathSpec* path, char* buffer, std::size_t size) {
  if (!valid(path)) return nullptr;
  if (buffer == nullptr) {
    size = std::strlen(path->directory) + std::strlen(path->file) + 8;
    buffer = static_cast<char*>(mem_obtain(size));
    if (buffer == nullptr) return nullptr;
  }
  if (size == 0) return nullptr;
  const std::size_t room = size - 1;
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < room) buffer[n++] = c;
  };
  // 1. Drive letter and colon.
  if (path->device[0] != '\0') {
    put(path->device[0]);
    put(':');
  }
  // 2. Directory levels, each run of separators written as one backslash.
  bool last_was_separator = false;
  for (const char* p = path->directory; *p != '\0' && n < room; ++p) {
    if (*p == '/') {
      if (last_was_separator) continue;
      put('\\');
      last_was_separator = true;
    } else {
      put(*p);
      last_was_separator = false;
    }
  }
  if (path->directory[0] != '\0' && !last_was_separator && path->file[0] != '\0') put('\\');
  // 3. File.
  for (const char* p = path->file; *p != '\0' && n < room; ++p) put(*p);
  buffer[n] = '\0';
  return buffer;
}

}  // namespace sb
