/*
 * Makes a new directory under the system's temporary folder, letting the creating call itself
 * decide whether a name is free.
 */
#include "platform/fs/temp_directory.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>

#include <cerrno>
#include <random>
#else
#include <cstdlib>
#endif

namespace sb {

std::string fs_make_temp_directory(std::string_view prefix) {
  // The colon is refused as well, since on Windows a prefix with a drive could replace the base
  // when the two are joined.
  if (prefix.find_first_of("/\\:") != std::string_view::npos) return {};
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error || base.empty()) return {};
  std::string pattern = (base / std::string(prefix)).string();
#if defined(_WIN32)
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 draw(seed());
  // sizeof counts the closing null, so the last index is 37 - 2 = 35, the digit 9.
  std::uniform_int_distribution<int> letter(0, static_cast<int>(sizeof kLetters) - 2);
  const std::size_t stem = pattern.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    pattern.resize(stem);
    for (int i = 0; i < 6; ++i) pattern.push_back(kLetters[letter(draw)]);
    if (::_mkdir(pattern.c_str()) == 0) return pattern;
    // Only a taken name is worth another draw.
    if (errno != EEXIST) return {};
  }
  return {};
#else
  pattern += "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
#endif
}

}  // namespace sb
