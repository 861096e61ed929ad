/*
 * Wrappers that report file-system failures as return values, and path conversions whose result
 * depends on the host. The conversions work on the text alone, so the path need not exist.
 */
#include "platform/testing/files.h"

#include <system_error>

#include "platform/fs/temp_directory.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace sb::testing {

std::string temp_directory(std::string_view prefix) { return fs_make_temp_directory(prefix); }

int make_directory(const std::string& path) {
  std::error_code error;
  // create_directory returns false without an error when the directory is already there, so both
  // results have to be checked.
  return std::filesystem::create_directory(path, error) && !error ? 0 : -1;
}

int make_read_only(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, error);
  return error ? -1 : 0;
}

std::string platform_path(const std::string& native) {
  std::string text = native;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
#if defined(_WIN32)
  return text;
#else
  return "C:" + text;
#endif
}

std::string directory_levels(const std::string& native) {
#if defined(_WIN32)
  std::string levels = native;
  // Dropping the first two characters turns C:\a\b into \a\b, and the loop below then gives /a/b.
  if (levels.size() >= 2 && levels[1] == ':') levels.erase(0, 2);
  for (char& c : levels) {
    if (c == '\\') c = '/';
  }
  return levels;
#else
  return native;
#endif
}

std::string generic_text(const std::string& native) {
  return std::filesystem::path(native).generic_string();
}

std::FILE* open_unwritable_stream() {
#if defined(_WIN32)
  // The write end of a pipe whose read end is closed: every write fails at the system.
  int ends[2];
  if (::_pipe(ends, 4096, _O_BINARY) != 0) return nullptr;
  ::_close(ends[0]);
  std::FILE* stream = ::_fdopen(ends[1], "wb");
  // After a successful _fdopen the stream owns the descriptor, and fclose closes both.
  if (stream == nullptr) ::_close(ends[1]);
  return stream;
#else
  // The stream buffers, so the failure may first show at a flush or at fclose.
  return std::fopen("/dev/full", "wb");
#endif
}

}  // namespace sb::testing
