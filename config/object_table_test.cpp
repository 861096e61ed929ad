#include "config/object_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/memory/memory.h"
#include "platform/testing/files.h"
#include "platform/testing/scoped_env.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

// An application directory with ct/object.ct, named by MVAPP for the test's duration.
struct ResolveNameTest : ::testing::Test {
  void SetUp() override {
    mem_reset_counters();
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(sb::testing::make_directory(dir + "/ct"), 0);
    const char* old = std::getenv("MVAPP");
    had_mvapp = old != nullptr;
    if (had_mvapp) old_mvapp = old;
    sb::testing::set_env("MVAPP", dir.c_str());
    const std::vector<ObjectEntry> entries = {
        {"PUMP1", "", TagRef{0, 7}},
        {"LEVEL", "[10]", TagRef{1, 100}},
        {"GRID", "[10][4]", TagRef{1, 200}},
        {"N1:TANK.LEVEL", "", TagRef{1, 300}},
        {"HIGH", "[10]", TagRef{1, 65530}},
        {"MBX1", "", TagRef{5, 2}},
    };
    ASSERT_EQ(ct_write_file(dir + "/ct/object.ct", ct_build(object_tables(entries, 2))), 0);
  }
  void TearDown() override {
    if (had_mvapp) {
      sb::testing::set_env("MVAPP", old_mvapp.c_str());
    } else {
      sb::testing::unset_env("MVAPP");
    }
    remove_directory(dir);
    mem_reset_counters();
  }
  std::string dir;
  bool had_mvapp = false;
  std::string old_mvapp;
};

TEST_F(ResolveNameTest, ResolvesNamesAndArrayElements) {
  const struct {
    const char* name;
    int result;
    TagRef ref;
  } cases[] = {
      {"PUMP1", 0, {0, 7}},            // not an array: the record's reference unchanged
      {"MBX1", 0, {5, 2}},
      {"LEVEL[0]", 0, {1, 100}},
      {"LEVEL[9]", 0, {1, 109}},
      {"GRID[2][3]", 0, {1, 211}},
      {"N1:TANK[0].LEVEL", RESOLVE_FAILED, {9, 9}},  // no dimensions for a subscript
      {"N1:TANK.LEVEL", 0, {1, 300}},
      {"LEVEL", RESOLVE_FAILED, {9, 9}},             // array named without subscript
      {"LEVEL[10]", RESOLVE_FAILED, {9, 9}},
      {"GRID[2]", RESOLVE_FAILED, {9, 9}},
      {"HIGH[5]", 0, {1, 65535}},
      {"HIGH[6]", RESOLVE_FAILED, {9, 9}},           // would wrap past index 65535
      {"PUMP2", RESOLVE_FAILED, {9, 9}},
      {"1PUMP", RESOLVE_FAILED, {9, 9}},
      {"", RESOLVE_FAILED, {9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TagRef ref{9, 9};
    EXPECT_EQ(resolve_name(c.name, &ref), c.result);
    EXPECT_EQ(ref.table, c.ref.table);
    EXPECT_EQ(ref.index, c.ref.index);
  }
  TagRef ref{};
  EXPECT_EQ(resolve_name(nullptr, &ref), RESOLVE_FAILED);
  EXPECT_EQ(resolve_name("PUMP1", nullptr), RESOLVE_FAILED);
}

// Held open (as during loading), every lookup gives what the lookup that opens the file gives:
// over several tables, with an empty table in the middle (which ends every search there, as
// the reader's own search does), names above and below every key; after the release a changed
// file is read again.
TEST_F(ResolveNameTest, HeldTableGivesWhatEachOpeningGives) {
  std::vector<CtTable> tables = object_tables({{"A1", "", TagRef{0, 1}},
                                               {"B1", "[4]", TagRef{1, 10}},
                                               {"C1", "", TagRef{0, 3}},
                                               {"D1", "", TagRef{0, 4}},
                                               {"F1", "", TagRef{0, 6}},
                                               {"G1", "", TagRef{0, 7}}},
                                              2);
  CtTable empty = tables[0];
  empty.records.clear();
  tables.insert(tables.begin() + 2, empty);  // A1 B1 | C1 D1 | (none) | F1 G1
  ASSERT_EQ(ct_write_file(dir + "/ct/object.ct", ct_build(tables)), 0);
  const char* names[] = {"A1", "B1[3]", "B1[4]", "C1", "D1", "E1", "F1", "G1", "Z9", "A0",
                         "B1", "C0"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TagRef opened{9, 9}, held{9, 9};
    const int expected = resolve_name(name, &opened);
    object_table_hold();
    EXPECT_EQ(resolve_name(name, &held), expected);
    EXPECT_EQ(resolve_name(name, &held), expected) << "a second lookup on the held file";
    object_table_release();
    EXPECT_EQ(held, opened);
  }
  object_table_hold();
  TagRef ref{};
  EXPECT_EQ(resolve_name("A1", &ref), 0);
  object_table_release();
  ASSERT_EQ(ct_write_file(dir + "/ct/object.ct",
                          ct_build(object_tables({{"A1", "", TagRef{2, 2}}}, 2))),
            0);
  object_table_hold();
  EXPECT_EQ(resolve_name("A1", &ref), 0);
  EXPECT_EQ(ref, (TagRef{2, 2})) << "released: the file is opened again";
  object_table_release();
  object_table_release();  // nothing held: nothing to do
}

TEST_F(ResolveNameTest, FailsWithoutAUsableObjectTable) {
  TagRef ref{};
  ASSERT_EQ(ct_write_file(dir + "/ct/object.ct", Bytes{'C', 'T', 0}), 0);
  EXPECT_EQ(resolve_name("PUMP1", &ref), RESOLVE_FAILED);
  sb::testing::unset_env("MVAPP");  // the working directory's ct/object.ct, which is not there
  EXPECT_EQ(resolve_name("PUMP1", &ref), RESOLVE_FAILED);
}

// Each memory request of a lookup failing in turn: the lookup fails and leaves nothing open
// or obtained behind (the leak checker watches).
TEST_F(ResolveNameTest, NoMemoryAtEachRequest) {
  TagRef ref{};
  mem_reset_counters();
  ASSERT_EQ(resolve_name("GRID[1][1]", &ref), 0);
  const unsigned long requests = mem_requests();
  ASSERT_GT(requests, 1u);
  for (unsigned long n = 1; n <= requests; ++n) {
    SCOPED_TRACE(n);
    mem_reset_counters();
    mem_fail_at(n);
    ref = TagRef{9, 9};
    const int rc = resolve_name("GRID[1][1]", &ref);
    // A failed allocation inside path resolution may still resolve the same path.
    if (rc == 0) {
      EXPECT_EQ(ref.index, 205);
    } else {
      EXPECT_EQ(ref.index, 9);
    }
  }
}

}  // namespace
}  // namespace sb
