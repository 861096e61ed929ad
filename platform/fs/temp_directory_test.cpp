/*
 * Checks that repeated calls give distinct, empty directories directly under the temporary folder,
 * and that prefixes which could point elsewhere are refused.
 */
#include "platform/fs/temp_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace sb {
namespace {

namespace fs = std::filesystem;

TEST(TempDirectory, FreshEmptyAndUniqueUnderTheTemporaryFolder) {
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    const std::string dir = fs_make_temp_directory("sb_temp_");
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(made.insert(dir).second) << dir << " given twice";
    const fs::path path(dir);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
    // Joining "x" to both sides evens out a separator at the end of the temporary folder's path,
    // which would otherwise make equal folders differ.
    EXPECT_EQ((path.parent_path() / "x").lexically_normal(), (fs::temp_directory_path() / "x").lexically_normal());
    const std::string leaf = path.filename().string();
    ASSERT_EQ(leaf.size(), 8u + 6u);
    EXPECT_EQ(leaf.substr(0, 8), "sb_temp_");
  }
  // fs::remove deletes a directory only while it is empty.
  for (const std::string& dir : made) fs::remove(dir);
}

TEST(TempDirectory, PrefixMayNotLeaveTheFolder) {
  for (const char* prefix : {"../x", "a/b", "a\\b", "C:x"}) {
    EXPECT_EQ(fs_make_temp_directory(prefix), "") << prefix;
  }
}

}  // namespace
}  // namespace sb
