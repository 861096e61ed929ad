// File services on the path object: existence, search along a list, resolution, opening.
#include <cstring>

#include "platform/fs/native_path.h"
#include "runtime/macro_expand.h"
#include "runtime/path.h"
#include "runtime/path_field.h"

namespace sb {
namespace {

constexpr std::size_t SEARCH_LIST_SIZE = 512;

// The end of the list element that starts at `p`: the first ",", else the first ";", else the
// first space; null when the element runs to the end.
const char* element_end(const char* p) {
  if (const char* end = std::strchr(p, ',')) return end;
  if (const char* end = std::strchr(p, ';')) return end;
  return std::strchr(p, ' ');
}

}  // namespace

int path_exists(const PathSpec* path) {
  char text[PATH_TEXT_MAX + 1];
  if (path_text(path, text, sizeof text) == nullptr) return -1;
  switch (fs_file_kind(text)) {
    case FileKind::missing: return -1;
    case FileKind::directory: return 0;
    case FileKind::other: return 0;
    case FileKind::read_only_file: return 1;
    case FileKind::file: return 3;
  }
  return -1;
}

std::FILE* path_open(const PathSpec* path, const char* mode) {
  char text[PATH_TEXT_MAX + 1];
  if (mode == nullptr || path_text(path, text, sizeof text) == nullptr) return nullptr;
  return fs_open(text, mode);
}

PathSpec* path_search(const char* list, const char* name) {
  // 1. The list, and the name to look for.
  char list_buffer[SEARCH_LIST_SIZE];
  if (list == nullptr) {
    list = env_lookup("MVPATH", list_buffer, static_cast<int>(sizeof list_buffer));
    if (list == nullptr) return nullptr;
  }
  PathSpec* wanted = path_parse(nullptr, name);
  if (wanted == nullptr) return nullptr;
  // 2. Each element in turn; the first that holds the name is the answer.
  for (const char* p = list;;) {
    const char* end = element_end(p);
    const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    char element[SEARCH_LIST_SIZE];
    set_field(element, std::string_view(p, len));
    PathSpec* found = len == 0 ? path_current(nullptr) : path_parse_directory(nullptr, element);
    if (found == nullptr) break;  // no memory
    path_join(found, wanted);
    if (path_exists(found) != -1) {
      path_free(wanted);
      return found;
    }
    path_free(found);
    if (end == nullptr) break;
    p = end + 1;
  }
  // 3. None has it.
  path_free(wanted);
  return nullptr;
}

namespace {

// `name` below `directory` without the working directory: what path_resolve gives when the
// working directory is too deep for its output. Null without memory.
PathSpec* below_relative_directory(const char* directory, const char* name) {
  PathSpec* path = path_parse(nullptr, name);
  if (path == nullptr || directory == nullptr) return path;
  PathSpec* base = path_parse_directory(nullptr, directory);
  if (base != nullptr) path_join(base, path);
  path_free(path);
  return base;
}

}  // namespace

char* path_resolve(char* output, const char* directory, const char* name) {
  if (output == nullptr) return nullptr;
  // 1. The name; without memory for it, the name stands as it is.
  PathSpec* resolved = path_parse(nullptr, name);
  if (resolved == nullptr) {
    copy_text(output, PATH_RESOLVE_SIZE, name == nullptr ? "" : name);
    return output;
  }
  // 2. A relative name goes below the directory, itself below the working directory when it
  // is relative too.
  bool below_current = false;
  if (path_is_relative(resolved)) {
    PathSpec* base = directory != nullptr ? path_parse_directory(nullptr, directory)
                                          : path_current(nullptr);
    below_current = directory == nullptr;
    if (base != nullptr && directory != nullptr && path_is_relative(base)) {
      PathSpec* current = path_current(nullptr);
      if (current != nullptr) {
        path_join(current, base);
        path_free(base);
        base = current;
        below_current = true;
      }
    }
    if (base != nullptr) {
      path_join(base, resolved);
      path_free(resolved);
      resolved = base;
    } else {
      below_current = false;
    }
  }
  // 3. Its text. A path made absolute only by a working directory too deep for the output
  // stays relative to it (the same file while the working directory stands) rather than be
  // cut into the name of another file.
  char text[PATH_TEXT_MAX + 1];
  path_text(resolved, text, sizeof text);
  path_free(resolved);
  if (below_current && std::strlen(text) >= PATH_RESOLVE_SIZE) {
    if (PathSpec* relative = below_relative_directory(directory, name)) {
      path_text(relative, text, sizeof text);
      path_free(relative);
    }
  }
  copy_text(output, PATH_RESOLVE_SIZE, text);
  return output;
}

}  // namespace sb
