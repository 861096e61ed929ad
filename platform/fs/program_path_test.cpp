#include "platform/fs/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sb {
namespace {

namespace fs = std::filesystem;

// The system's answer, whatever the first argument says: the folder of this test program.
TEST(ProgramPath, DirectoryOfTheRunningProgram) {
  for (const char* argv0 : {static_cast<const char*>(nullptr), "", "sb_fs_tests", "/no/such/x"}) {
    const fs::path dir = fs_program_directory(argv0);
    ASSERT_FALSE(dir.empty()) << (argv0 ? argv0 : "null");
    EXPECT_TRUE(dir.is_absolute()) << dir.string();
    EXPECT_TRUE(fs::exists(dir / "sb_fs_tests") || fs::exists(dir / "sb_fs_tests.exe")) << dir.string();
  }
}

}  // namespace
}  // namespace sb
