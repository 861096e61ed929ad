/*
 * Runs ctbuild against a fresh temporary folder and looks at what is on disk afterwards. Each test
 * writes an app.toml with describe, builds, and compares the return code, the error lines and the
 * full list of entries. The success case uses the demo description; the failure cases break either
 * the description or the layouts, and expect the folder to look as it did before.
 */
#include "tools/ctbuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/files.h"
#include "tools/ct_check.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the first test asserts against.
std::string demo_description() {
  std::ifstream in(std::string(SB_SOURCE_DIR) + "/examples/demo/app.toml");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CtbuildTest : ::testing::Test {
  void SetUp() override {
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
    // A nonzero length gives every time layout a definition; a test takes one away by setting it
    // to 0.
    for (int& n : layouts) n = 6;
  }
  void TearDown() override { remove_directory(dir); }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // ctbuild reads it.
  void describe(const std::string& text) { std::ofstream(dir + "/app.toml") << text; }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).generic_string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
  int layouts[10];
  CtbuildResult result;
};

TEST_F(CtbuildTest, TheDemoBuildsAndPassesTheCheck) {
  const std::string text = demo_description();
  ASSERT_FALSE(text.empty());
  describe(text);
  ASSERT_EQ(ctbuild(dir, layouts, &result), 0) << (result.errors.empty() ? "" : result.errors[0]);
  // The exact list also proves that no ".new" file stays behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"app.toml", "ct", "ct/object.ct", "main",
                                                 "main/ct", "main/ct/tagrelay.ct"}));
  CtCheckInput check;
  check.object_path = result.object_path;
  check.config_path = result.config_path;
  for (int n = 0; n < 10; ++n) check.layout_bytes[n] = layouts[n];
  EXPECT_EQ(ct_check(check), std::vector<std::string>{});
}

TEST_F(CtbuildTest, AnErrorWritesNothing) {
  // The misspelt kind stands on the sixth line of this text, the line number expected in the
  // message.
  describe(
      "domain = \"plant\"\n[task]\nown_mailbox = \"MBX\"\n[[tags]]\nname = \"MBX\"\nkind = "
      "\"mailbx\"\n");
  EXPECT_EQ(ctbuild(dir, layouts, &result), 1);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(sb::testing::generic_text(result.errors[0]),
            sb::testing::generic_text(dir) +
                "/app.toml:6: tags[0].kind: 'mailbx' is not digital, analog, real, message, long "
                "or mailbox");
  EXPECT_EQ(entries(), std::vector<std::string>{"app.toml"});

  // Reuses result: ctbuild resets it first, so the error at index 0 belongs to this call.
  EXPECT_EQ(ctbuild(dir + "/absent", layouts, &result), 1);
  EXPECT_EQ(sb::testing::generic_text(result.errors.at(0)),
            sb::testing::generic_text(dir) + "/absent/app.toml: cannot be read");
}

// The check runs on what was written: a finding leaves the earlier files as they were.
TEST_F(CtbuildTest, AFindingOfTheCheckKeepsTheEarlierFiles) {
  describe(demo_description());
  ASSERT_EQ(ctbuild(dir, layouts, &result), 0);
  Bytes object, config;
  ASSERT_EQ(ct_read_file(result.object_path, &object), 0);
  ASSERT_EQ(ct_read_file(result.config_path, &config), 0);
  const std::vector<std::string> before = entries();

  // Changes the description as well, so the later byte comparison is made against a build from
  // different input.
  describe(demo_description() + "\n[[tags]]\nname = \"EXTRA\"\nkind = \"long\"\n");
  layouts[1] = 0;  // the demo's METER_CLOCK is TIM1
  EXPECT_EQ(ctbuild(dir, layouts, &result), 1);
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_NE(result.errors[0].find("conversion: TIM1 has no layout in the catalogue"),
            std::string::npos)
      << result.errors[0];
  EXPECT_EQ(result.errors[1], "ctbuild: the check above failed; nothing was written");
  Bytes object_after, config_after;
  // The paths are spelled out because the failed run has cleared those in result.
  ASSERT_EQ(ct_read_file(dir + "/ct/object.ct", &object_after), 0);
  ASSERT_EQ(ct_read_file(dir + "/main/ct/tagrelay.ct", &config_after), 0);
  EXPECT_EQ(object_after, object);
  EXPECT_EQ(config_after, config);
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace sb
