/*
 * Turns platform path texts into host paths and runs file calls on them. The calls that take a
 * path pass it through native_path first, so callers can use drive letters and backslashes on any
 * host.
 */
#include "platform/fs/native_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sb {

std::string native_path(std::string_view text) {
#if defined(_WIN32)
  return std::string(text);
#else
  // "C:\logs\a" becomes "/logs/a", while "C:a" becomes the relative "a".
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    text.remove_prefix(2);
  }
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
#endif
}

FileKind fs_file_kind(std::string_view platform_path) {
  std::string path = native_path(platform_path);
#if defined(_WIN32)
  // Windows' C runtime (msvcrt) finds no directory named with a separator at its end; only a
  // root ("C:\", "\") keeps its own.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    // "C:\logs\" loses its last separator; "C:\" has three characters with a colon second and
    // stays.
    path.pop_back();
  }
#endif
  if (path.empty()) return FileKind::missing;
  struct stat st;
  // Any stat failure counts as missing, including a directory on the way that may not be searched.
  if (::stat(path.c_str(), &st) != 0) return FileKind::missing;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (!S_ISREG(st.st_mode)) return FileKind::other;
#if defined(_WIN32)
  const bool writable = (st.st_mode & _S_IWRITE) != 0;
#else
  // One write bit for anyone is enough; this does not tell whether the current process may write.
  const bool writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
#endif
  return writable ? FileKind::file : FileKind::read_only_file;
}

int fs_make_directory(std::string_view platform_path) {
  const std::string path = native_path(platform_path);
#if defined(_WIN32)
  return ::_mkdir(path.c_str()) == 0 ? 0 : -1;
#else
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -1;
#endif
}

int fs_current_directory(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  buffer[0] = '\0';
  char cwd[4096];
#if defined(_WIN32)
  if (::_getcwd(cwd, sizeof cwd) == nullptr) return -1;
#else
  if (::getcwd(cwd, sizeof cwd) == nullptr) return -1;
#endif
  // A longer path is cut without an error: "/home" with size 4 gives "/ho" and 0.
  const std::size_t n = std::min(std::strlen(cwd), size - 1);
  std::memcpy(buffer, cwd, n);
  buffer[n] = '\0';
  return 0;
}

std::FILE* fs_open(std::string_view platform_path, const char* mode) {
  const std::string path = native_path(platform_path);
  return std::fopen(path.c_str(), mode);
}

}  // namespace sb
