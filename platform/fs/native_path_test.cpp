#include "platform/fs/native_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace sb {
namespace {

TEST(NativePath, DriveDroppedAndBackslashesTurnedElsewhereKeptOnWindows) {
  struct Case {
    const char* platform;
    const char* posix;  // on Windows every text is used as it stands
  };
  const Case cases[] = {
      {"C:\\app\\ct\\object.ct", "/app/ct/object.ct"},
      {"c:/app/n", "/app/n"},
      {"ct\\object.ct", "ct/object.ct"},
      {"D:relative\\file", "relative/file"},
      {"1:\\x", "1:/x"},  // not a drive letter
      {"", ""},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(native_path(c.platform), c.platform);
#else
    EXPECT_EQ(native_path(c.platform), c.posix) << c.platform;
#endif
  }
}

// A native directory as the task writes it: a drive letter and backslashes. On Windows a native
// path already is one; elsewhere the drive that the mapping drops is put in front.
std::string platform_text(const std::filesystem::path& native) {
#if defined(_WIN32)
  return native.string();
#else
  return "C:" + native.string();
#endif
}

TEST(NativePath, FileKindsAndDirectories) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "sb_native_path";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  const std::string platform_dir = platform_text(dir);
  EXPECT_EQ(fs_file_kind(platform_dir), FileKind::missing);
  EXPECT_EQ(fs_make_directory(platform_dir), 0);
  EXPECT_EQ(fs_make_directory(platform_dir), -1) << "exists already";
  EXPECT_EQ(fs_file_kind(platform_dir), FileKind::directory);
  EXPECT_EQ(fs_file_kind(platform_dir + "\\"), FileKind::directory) << "a separator at the end";
  EXPECT_EQ(fs_make_directory(platform_dir + "\\no\\such"), -1) << "one level only";

  const std::string file = platform_dir + "\\f.txt";
  std::FILE* out = fs_open(file, "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_EQ(fs_file_kind(file), FileKind::file);
  fs::permissions(dir / "f.txt", fs::perms::owner_read);
  EXPECT_EQ(fs_file_kind(file), FileKind::read_only_file);
  // Windows removes no read-only file.
  fs::permissions(dir / "f.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(dir, ignored);
}

TEST(NativePath, CurrentDirectoryIsCutToTheBuffer) {
  char full[4096];
  ASSERT_EQ(fs_current_directory(full, sizeof full), 0);
  EXPECT_EQ(std::string(full), std::filesystem::current_path().string());
  char small[4];
  std::memset(small, 0x42, sizeof small);
  ASSERT_EQ(fs_current_directory(small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), 3u);
}

}  // namespace
}  // namespace sb
