#include "sim/app_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/files.h"
#include "sim/sim_host.h"
#include "tools/ct_writer.h"

namespace sb::sim {
namespace {

struct AppSetupTest : ::testing::Test {
  void SetUp() override {
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
    mvk_reset();
  }
  void TearDown() override {
    mvk_reset();
    remove_directory(dir);
  }
  void objects(const std::vector<ObjectEntry>& entries) {
    // create_directories gives true only when it made a directory, so a test that calls this
    // helper twice must remove ct in between.
    ASSERT_EQ(std::filesystem::create_directories(dir + "/ct"), true);
    ASSERT_EQ(ct_write_file(dir + "/ct/object.ct", ct_build(object_tables(entries, 2))), 0);
  }
  int16_t kind_of(TagRef ref) {
    // -9 is neither a kind nor the -1 for no tag, so a call that wrote nothing would show up as a
    // mismatch.
    int16_t kind = -9;
    MV_TAG_TYPE(&ref, 1, &kind, nullptr);
    return kind;
  }
  std::string dir;
  AppTags tags;
  std::string error;
};

// What is missing is named, with what makes it, before any tag is defined.
TEST_F(AppSetupTest, AMissingFolderOrUnbuiltFilesAreNamed) {
  // Complete enough for the description to be read without error, so that the described case gets
  // as far as the missing object table.
  const std::string toml =
      "[task]\nown_mailbox = \"MBX\"\n[[station_tables]]\ndest_mailbox = \"MBX\"\n"
      "[[station_tables.stations]]\nmailbox = \"MBX\"\n";
  {
    std::ofstream file(dir + "/plain.txt");
    file << "x";
  }
  const struct {
    const char* folder;  // below dir
    bool described;
    const char* error;  // after dir + "/"
  } cases[] = {
      {"nosuch", false, "nosuch' does not exist"},
      {"plain.txt", false, "plain.txt' is not a folder"},
      {"", true, "object.ct is missing: 'ctbuild "},  // after ct/ (ct\ on Windows)
      {"", false, "' is no application folder: it has neither app.toml nor ct/object.ct "
                  "('ctbuild --init "},
  };
  for (const auto& c : cases) {
    // Each case starts without ct and app.toml; otherwise the last one would still find the
    // description written for the case before it.
    std::filesystem::remove_all(dir + "/ct");
    std::filesystem::remove(dir + "/app.toml");
    if (c.described) {
      std::ofstream file(dir + "/app.toml");
      file << toml;
    }
    error.clear();
    EXPECT_EQ(define_app_tags(dir + "/" + c.folder, &tags, &error), -1) << c.folder;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(AppSetupTest, DefinesEveryTagAtTheObjectTablesReference) {
  objects({{"LEVEL", "[3][2]", {1, 10}},
           {"MBX", "", {5, 2}},
           {"NOTE", "", {3, 4}},
           {"RUN", "", {0, 0}},
           {"TOTAL", "[4]", {4, 7}}});
  ASSERT_EQ(define_app_tags(dir, &tags, &error), 0) << error;
  // Probes both ends of the arrays: LEVEL has 3 x 2 elements at 1:10 to 1:15, and TOTAL has 4 at
  // 4:7 to 4:10, so 4:11 must be no tag.
  const struct {
    TagRef ref;
    int16_t kind;  // -1: no tag
  } cases[] = {
      {{1, 9}, -1},
      {{1, 10}, 1},
      {{1, 15}, 1},
      {{1, 17}, -1},  // 3 x 2 elements from 10; 16 is
                      // the task's status tag
      {{5, 2}, 5},
      {{5, 1}, -1},
      {{3, 4}, 3},
      {{0, 0}, 0},
      {{4, 7}, 4},
      {{4, 10}, 4},
      {{4, 11}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(c.ref), c.kind) << c.ref.table << ":" << c.ref.index;
  }
  // Without a description a message tag holds 80 characters.
  ASSERT_EQ(mvk_write_text({3, 4}, std::string(100, 'x')), 0);
  std::string text;
  ASSERT_EQ(mvk_read_text({3, 4}, &text), 0);
  EXPECT_EQ(text.size(), 80u);
  // The task's own tags come after the highest reference object.ct gives in their tables.
  EXPECT_EQ(tags.status_tag.table, 1);
  // LEVEL ends at 15, so the next free index is 16; in the message table NOTE at 4 leaves 5.
  EXPECT_EQ(tags.status_tag.index, 16);
  EXPECT_EQ(tags.message_tag.table, 3);
  EXPECT_EQ(tags.message_tag.index, 5);
  // Only the object table's five entries are listed; the task's own two tags are held in their
  // separate fields.
  EXPECT_EQ(tags.tags.size(), 5u);
}

TEST_F(AppSetupTest, TakesCapacitiesInitialValuesAndTheTasksTagsFromTheDescription) {
  // SP fills 1:0 and 1:1, which is why ST follows at 1:2.
  objects({{"MBX", "", {5, 0}},
           {"NOTE", "", {3, 0}},
           {"SP", "[2]", {1, 0}},
           {"ST", "", {1, 2}},
           {"MSG", "", {3, 1}}});
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before define_app_tags reads it.
  std::ofstream(dir + "/app.toml")
      << "[task]\nown_mailbox = \"MBX\"\nstatus_tag = \"ST\"\nmessage_tag = \"MSG\"\n"
         "[[tags]]\nname = \"NOTE\"\nkind = \"message\"\ncapacity = 5\ninitial = \"abcdefg\"\n"
         "[[tags]]\nname = \"SP\"\nkind = \"analog\"\ndims = [2]\ninitial = 7\n"
         "[[station_tables]]\ndest_mailbox = \"MBX\"\n[[station_tables.stations]]\nmailbox = "
         "\"MBX\"\n";
  ASSERT_EQ(define_app_tags(dir, &tags, &error), 0) << error;
  std::string text;
  ASSERT_EQ(mvk_read_text({3, 0}, &text), 0);
  EXPECT_EQ(text, "abcde");  // cut at the described capacity
  double value = 0;
  ASSERT_EQ(mvk_read_number({1, 1}, &value), 0);
  EXPECT_EQ(value, 7);  // every element
  // Both names were looked up and not newly defined, so the indexes are those given in the object
  // table above.
  EXPECT_EQ(tags.status_tag.index, 2);
  EXPECT_EQ(tags.message_tag.index, 1);
  TagRef ref{};
  std::string name;
  ASSERT_TRUE(app_tag_element(tags, "SP[0]", 1, &ref, &name));
  EXPECT_EQ(name, "SP[1]");
  EXPECT_EQ(ref.index, 1);
  // Offset 1 plus step 1 is 2, one past the last element of SP[2].
  EXPECT_FALSE(app_tag_element(tags, "SP[1]", 1, &ref, &name));
}

TEST_F(AppSetupTest, WholeArraysTakeAListOfInitialValues) {
  objects({{"MBX", "", {5, 0}}, {"GRID", "[2][3]", {4, 0}}, {"NAMES", "[2]", {3, 0}}});
  std::ofstream(dir + "/app.toml")
      << "[task]\nown_mailbox = \"MBX\"\n"
         "[[tags]]\nname = \"GRID\"\nkind = \"long\"\ndims = [2, 3]\n"
         "initial = [[1, 2, 3], [40, 50, 60]]\n"
         "[[tags]]\nname = \"NAMES\"\nkind = \"message\"\ndims = [2]\ninitial = [\"IN\", \"OUT\"]\n"
         "[[station_tables]]\ndest_mailbox = \"MBX\"\n[[station_tables.stations]]\nmailbox = "
         "\"MBX\"\n";
  ASSERT_EQ(define_app_tags(dir, &tags, &error), 0) << error;
  const double grid[6] = {1, 2, 3, 40, 50, 60};  // GRID[1][0] is element 3
  // The nested list is laid out row by row, the last subscript counting fastest, so index e of the
  // flat array matches reference 4:e.
  for (uint16_t e = 0; e < 6; ++e) {
    double value = 0;
    ASSERT_EQ(mvk_read_number({4, e}, &value), 0);
    EXPECT_EQ(value, grid[e]) << element_written_name("GRID", "[2][3]", e);
  }
  std::string text;
  ASSERT_EQ(mvk_read_text({3, 1}, &text), 0);
  EXPECT_EQ(text, "OUT");
}

TEST_F(AppSetupTest, RefusesWhatTheKernelCannotHold) {
  // A occupies 1:0 to 1:3, so the reference 1:2 is already taken when B is defined.
  objects({{"A", "[4]", {1, 0}}, {"B", "", {1, 2}}});  // B inside A's elements
  EXPECT_EQ(define_app_tags(dir, &tags, &error), -1);
  EXPECT_NE(error.find("'B' at 1:2 with 1 elements cannot be defined"), std::string::npos) << error;

  // A was defined before B failed, and the ct folder still exists; both must go before the next
  // attempt.
  mvk_reset();
  remove_directory(dir + "/ct");
  // Without a description the task's status tag gets its default name, which the object table has
  // already used here, so the refusal comes from the last step.
  objects({{"TAGRELAY_STATUS", "", {1, 0}}});  // takes the task's own name
  EXPECT_EQ(define_app_tags(dir, &tags, &error), -1);
  EXPECT_NE(error.find("TAGRELAY_STATUS"), std::string::npos) << error;

  // No object table and no description: no application, not even the task's tags defined.
  mvk_reset();
  remove_directory(dir + "/ct");
  EXPECT_EQ(define_app_tags(dir, &tags, &error), -1);
  EXPECT_NE(error.find("is no application folder"), std::string::npos) << error;
  TagRef status{};
  EXPECT_NE(mvk_find_tag("TAGRELAY_STATUS", &status), 0);
}

// The summary names an element as it is written: every subscript, the last counting fastest.
TEST(ElementWrittenName, NamesEveryDimension) {
  // Offset 23 in [2][3][4]: 23 % 4 = 3 leaves 5, 5 % 3 = 2 leaves 1, and 1 % 2 = 1, giving
  // [1][2][3].
  const struct {
    const char* dims;
    uint32_t offset;
    const char* name;
  } cases[] = {
      {"", 0, "AI"},          {"[10]", 7, "AI[7]"},           {"[10][20]", 199, "AI[9][19]"},
      {"[10][20]", 20, "AI[1][0]"}, {"[2][3][4]", 23, "AI[1][2][3]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_written_name("AI", c.dims, c.offset), c.name) << c.dims << " " << c.offset;
  }
}

TEST(FitKernelPath, HandsOverOnlyPathsThatFit) {
  // The working directory alone has 76 characters, so an absolute path below it can never fit and
  // must be shortened. The 63 and 64 character names lie on either side of the limit.
  const std::string cwd = "/work/" + std::string(70, 'w');
  const std::string long_app = cwd + "/examples/demo";
  const struct {
    std::string path;
    std::string fitted;  // empty: refused
  } cases[] = {
      {"examples/demo", "examples/demo"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {long_app, "examples/demo"},                   // relative form fits
      {"./" + std::string(62, 'b') + "/../c", "c"},  // normal form fits
      {"/elsewhere/" + std::string(60, 'e'), ""},    // no form fits
      {std::string(64, 'r'), ""},
  };
  for (const auto& c : cases) {
    std::string fitted, error;
    const int rc = fit_kernel_path(c.path, cwd, "the application directory", &fitted, &error);
    if (c.fitted.empty()) {
      EXPECT_EQ(rc, -1) << c.path;
      EXPECT_NE(error.find("the task takes at most 63"), std::string::npos) << error;
    } else {
      EXPECT_EQ(rc, 0) << c.path << ": " << error;
      // The relative form carries the platform's own separator, so it is brought to one form
      // before comparing.
      EXPECT_EQ(sb::testing::generic_text(fitted), c.fitted);
    }
  }
}

// Converting a floating value that the clock's integer type cannot hold is undefined in C++. Zero,
// negative, infinite, oversized and NaN seconds must therefore all give false, meaning no
// deadline.
TEST(SimStopDeadline, UnboundedSecondsNeverReachAClockConversion) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline{};
  const double unbounded[] = {0,
                              -1,
                              std::numeric_limits<double>::infinity(),
                              1e99,
                              std::numeric_limits<double>::max(),
                              SIM_SECONDS_MAX * 1.5,
                              std::nan("")};
  for (double s : unbounded) EXPECT_FALSE(sim_stop_deadline(s, now, &deadline)) << s;
  ASSERT_TRUE(sim_stop_deadline(2.5, now, &deadline));
  // 2.5 is exact in binary, so the truncating cast gives 2500 and not 2499.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count(), 2500);
  ASSERT_TRUE(sim_stop_deadline(SIM_SECONDS_MAX, now, &deadline));
  // The largest accepted value must still lie ahead of now; an overflow in the addition could put
  // it in the past.
  EXPECT_GT(deadline, now);
}

}  // namespace
}  // namespace sb::sim
