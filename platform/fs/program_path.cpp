/*
 * Asks the operating system for the running program's file and keeps only the folder part, turning
 * to the first argument when that query gives an empty path.
 */
#include "platform/fs/program_path.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace sb {
namespace {

std::filesystem::path program_file() {
  std::error_code error;
#if defined(_WIN32)
  std::wstring name(32768, L'\0');  // the longest path Windows gives
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  // A length that reaches the buffer's size means the name was cut, so it counts as no answer,
  // like 0.
  if (n == 0 || n >= name.size()) return {};
  name.resize(n);
  return std::filesystem::path(name);
#else
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe;
#endif
}

}  // namespace

std::string fs_program_directory(const char* argv0) {
  std::filesystem::path exe = program_file();
  if (exe.empty() && argv0 != nullptr && argv0[0] != '\0') {
    std::error_code error;
    exe = std::filesystem::absolute(argv0, error);
    if (error) return {};
  }
  return exe.parent_path().string();
}

}  // namespace sb
