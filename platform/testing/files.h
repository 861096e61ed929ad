// Test support: the few file-system steps that tests take around what they check, the same on
// every host. POSIX-only calls (mkdtemp, two-argument mkdir, chmod) and path::c_str(), which is
// a wchar_t text on Windows, stay out of the tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sb::testing {

// A new, empty directory of the test's own under the temporary folder, named prefix + six
// characters; its native path, or "" when none could be made.
std::string temp_directory(std::string_view prefix);

// Creates one directory level. 0, or -1 (exists already, parent missing, no right).
int make_directory(const std::string& path);

// Takes every write permission away from a file (the read-only attribute on Windows).
// 0, or -1 when the file cannot be changed.
int make_read_only(const std::string& path);

// A path as the narrow text that the task's interfaces take.
inline std::string path_text(const std::filesystem::path& path) { return path.string(); }

// A native path as a platform path text (a drive letter and backslashes), the form the task
// writes: on Windows the path itself with backslashes; elsewhere "C:" in front, which the file
// layer drops again.
std::string platform_path(const std::string& native);

// The directory levels of a native directory path as a parsed platform path holds them: without
// a drive letter, "/" between levels. On POSIX hosts the path as it stands.
std::string directory_levels(const std::string& native);

// A native path with "/" between levels, for comparing paths that name the same file but were
// joined with different separators (both are separators on Windows). On POSIX hosts unchanged.
std::string generic_text(const std::string& native);

// Whether the host's file names ignore case (Windows), so that "own.txt" opens "Own.txt".
#if defined(_WIN32)
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

// A stream open for writing whose every write fails at the system (POSIX /dev/full; on Windows,
// which has no such device, a pipe whose reading end is closed). Null when none can be had.
std::FILE* open_unwritable_stream();

}  // namespace sb::testing
