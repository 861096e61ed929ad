#include "platform/fs/native_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace sb {
namespace {

TEST(NativePath, DriveDroppedAndBackslashesTurned) {
  struct Case {
    const char* platform;
    const char* native;
  };
  const Case cases[] = {
      {"C:\\app\\ct\\object.ct", "/app/ct/object.ct"},
      {"c:/app/n", "/app/n"},
      {"ct\\object.ct", "ct/object.ct"},
      {"D:relative\\file", "relative/file"},
      {"1:\\x", "1:/x"},  // not a drive letter
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(native_path(c.platform), c.native) << c.platform;
}

TEST(NativePath, FileKindsAndDirectories) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "sb_native_path";
  fs::remove_all(dir);
  const std::string platform_dir = "C:" + dir.string();
  EXPECT_EQ(fs_file_kind(platform_dir), FileKind::missing);
  EXPECT_EQ(fs_make_directory(platform_dir), 0);
  EXPECT_EQ(fs_make_directory(platform_dir), -1) << "exists already";
  EXPECT_EQ(fs_file_kind(platform_dir), FileKind::directory);

  const std::string file = platform_dir + "\\f.txt";
  std::FILE* out = fs_open(file, "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_EQ(fs_file_kind(file), FileKind::file);
  fs::permissions(dir / "f.txt", fs::perms::owner_read);
  EXPECT_EQ(fs_file_kind(file), FileKind::read_only_file);
  fs::remove_all(dir);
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
