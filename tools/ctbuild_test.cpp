/*
 * Runs ctbuild on descriptions written into a fresh temporary folder and compares the exit code,
 * the message lines and the folder's contents with what is expected. The fixture supplies the
 * folder, ten layout lengths and one result that successive builds share. Failure cases look for
 * leftovers or for changes to an earlier build's files. The message cases grow a small plant
 * description by a few lines, so their expected line numbers depend on its exact layout. Cases
 * that change environment variables put the earlier value back, since these belong to the whole
 * process.
 */
#include "tools/ctbuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/files.h"
#include "tools/ct_check.h"
#include "platform/fs/environment.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

// A missing demo file gives an empty text rather than an error, which is why the first test
// asserts that the text is not empty.
std::string demo_description() {
  std::ifstream in(std::string(SB_SOURCE_DIR) + "/examples/demo/app.toml");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own folder, so the builds of one cannot show up in the file list of another.
// All ten layouts start at 6 bytes; a test that needs one missing sets it to 0 before it builds.
struct CtbuildTest : ::testing::Test {
  void SetUp() override {
    dir = make_temp_directory();
    ASSERT_FALSE(dir.empty());
    for (int& n : layouts) n = 6;
  }
  void TearDown() override { remove_directory(dir); }
  // The unnamed stream is destroyed at the end of the statement, so the file is closed before
  // ctbuild reads it. A second call replaces the earlier description.
  void describe(const std::string& text) { std::ofstream(dir + "/app.toml") << text; }
  // Lists folders as well as files, so a leftover .new file or an empty folder shows up. The
  // iteration order is unspecified, hence the sort; generic_string gives forward slashes on each
  // platform.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
  // Indexed by the TIM number: layouts[1] is the length of TIM1.
  int layouts[10];
  CtbuildResult result;
};

TEST_F(CtbuildTest, TheDemoBuildsAndPassesTheCheck) {
  const std::string text = demo_description();
  ASSERT_FALSE(text.empty());
  describe(text);
  ASSERT_EQ(ctbuild(dir, layouts, &result), 0) << (result.errors.empty() ? "" : result.errors[0]);
  // The list is compared as a whole, so it also shows that no temporary file stayed beside the two
  // results.
  EXPECT_EQ(entries(), (std::vector<std::string>{"app.toml", "ct", "ct/object.ct", "main",
                                                 "main/ct", "main/ct/tagrelay.ct"}));
  // Checks the files again at their final paths, this time without any peer geometry, and expects
  // no finding at all.
  CtCheckInput check;
  check.object_path = result.object_path;
  check.config_path = result.config_path;
  for (int n = 0; n < 10; ++n) check.layout_bytes[n] = layouts[n];
  EXPECT_EQ(ct_check(check), std::vector<std::string>{});
}

TEST_F(CtbuildTest, AnErrorWritesNothing) {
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
  // Taken after the first build, so the later comparison covers the folders and both files of a
  // configuration already in place.
  const std::vector<std::string> before = entries();

  // The extra tag makes this a different description from the one built before, so the comparison
  // below is not between two builds of the same input.
  describe(demo_description() + "\n[[tags]]\nname = \"EXTRA\"\nkind = \"long\"\n");
  layouts[1] = 0;  // the demo's METER_CLOCK is TIM1
  EXPECT_EQ(ctbuild(dir, layouts, &result), 1);
  // One finding of the check and the closing line that give_up adds.
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_NE(result.errors[0].find("conversion: TIM1 has no layout in the catalogue"),
            std::string::npos)
      << result.errors[0];
  EXPECT_EQ(result.errors[1], "ctbuild: the check above failed; nothing was written");
  Bytes object_after, config_after;
  // The paths are spelled out because the failed build has cleared those in `result`.
  ASSERT_EQ(ct_read_file(dir + "/ct/object.ct", &object_after), 0);
  ASSERT_EQ(ct_read_file(dir + "/main/ct/tagrelay.ct", &config_after), 0);
  EXPECT_EQ(object_after, object);
  EXPECT_EQ(config_after, config);
  // No .new file is left, and the folders survive because they existed before the failing run and
  // so were never recorded for removal.
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// A small plant with a simulated word peer, for the cases below; each case appends lines (a
// field lands in the record whose header precedes it, the items' record last).
const char* const PLANT[] = {
    /*  1 */ "[task]",
    /*  2 */ "own_mailbox = \"OWN\"",
    /*  3 */ "[[tags]]\nname = \"OWN\"\nkind = \"mailbox\"",
    /*  6 */ "[[tags]]\nname = \"PEER\"\nkind = \"mailbox\"",
    /*  9 */ "[[tags]]\nname = \"ST1\"\nkind = \"mailbox\"",
    /* 12 */ "[[tags]]\nname = \"TRIG\"\nkind = \"digital\"",
    /* 15 */ "[[tags]]\nname = \"LEVEL\"\nkind = \"analog\"\ndims = [4]",
    /* 19 */ "[[tags]]\nname = \"LABEL\"\nkind = \"message\"\ncapacity = 8",
    /* 23 */ "[[tags]]\nname = \"NUM\"\nkind = \"real\"",
    /* 26 */ "[[peers]]\nmailbox = \"PEER\"\nelement_size = 2\ncount = 16",
    /* 30 */ "[[station_tables]]\ndest_mailbox = \"PEER\"",
    /* 32 */ "[[station_tables.stations]]\nmailbox = \"ST1\"\nread_trigger = \"TRIG\"",
    /* 35 */ "[[station_tables.stations.items]]\ntag = \"LEVEL[0]\"\naddress = 0\ncount = 4\n"
             "conversion = \"WORD\"",
};

std::string plant(const std::string& station_fields, const std::string& item) {
  std::string text;
  for (const char* part : PLANT) text += std::string(part) + "\n";
  // The station's fields go right after its header lines (line 35), the extra item last.
  const std::string header = "read_trigger = \"TRIG\"\n";
  // The fields must end with a newline, or the items header would be joined to their last line.
  text.insert(text.find(header) + header.size(), station_fields);
  return text + item;
}

// One description and the line it must produce. The message may be cut short, because the test
// compares only the beginning of a line.
struct Silent {
  const char* what;
  std::string description;
  bool warning;         // a warning (the files are written) or an error (nothing written)
  std::string message;  // the line, from the description's line number on
};

// Each mistake that once passed silently, with its error or warning.
TEST_F(CtbuildTest, EverySilentMistakeHasItsErrorOrWarning) {
  const std::string item = "[[station_tables.stations.items]]\n";
  const std::vector<Silent> cases = {
      {"misspelt domain", "domian = \"x\"\n" + plant("", ""), false,
       "1: domian: unknown top-level name (did you mean 'domain'?); the description has domain, "
       "[task], [[tags]], [[station_tables]], [[peers]], [[consumers]] and [[timeline]]"},
      {"[[peer]]", plant("", "[[peer]]\nmailbox = \"PEER\"\n"), false,
       "40: peer: unknown top-level name (did you mean 'peers'?)"},
      {"[[timelines]]", plant("", "[[timelines]]\nat = 1\n"), false,
       "40: timelines: unknown top-level name (did you mean 'timeline'?)"},
      {"TEXT without length",
       plant("", item + "tag = \"LABEL\"\naddress = 8\nconversion = \"TEXT\"\n"), false,
       "40: station_tables[0].stations[0].items[1].length: TEXT with length 0: the item never "
       "carries a character; give its length"},
      {"TEXT over the tag's capacity",
       plant("", item + "tag = \"LABEL\"\naddress = 8\nlength = 12\nconversion = \"TEXT\"\n"),
       false,
       "43: station_tables[0].stations[0].items[1].length: length 12 passes the capacity 8 of "
       "'LABEL' (the kernel keeps 8 characters); raise its capacity or shorten the item"},
      {"a hold tag never watched", plant("read_hold = \"NUM\"\n", ""), false,
       "35: station_tables[0].stations[0].read_hold: 'NUM' is not a digital tag: the task "
       "watches a hold tag only when it is digital, so this one never holds anything"},
      {"a sync tag never watched", plant("rcv_sync = \"LABEL\"\n", ""), false,
       "35: station_tables[0].stations[0].rcv_sync: 'LABEL' is neither digital nor analog: the "
       "task watches a sync tag only of those kinds, so this one never paces anything"},
      {"write_mode 5", plant("write_mode = 5\n", ""), false,
       "35: station_tables[0].stations[0].write_mode: 5 is not one of 0..2"},
      {"addressing 7", plant("addressing = 7\n", ""), false,
       "35: station_tables[0].stations[0].addressing: 7 is not one of 0..1"},
      {"bit 99 on BIT",
       plant("", item + "tag = \"TRIG\"\naddress = 9\nbit = 99\nconversion = \"BIT\"\n"), true,
       "43: warning: station_tables[0].stations[0].items[1].bit: bit 99 lies beyond one 2-byte "
       "element: the task reads bit 3 of the element 6 further on"},
      {"bit on WORD",
       plant("", item + "tag = \"NUM\"\naddress = 9\nbit = 3\nconversion = \"WORD\"\n"), false,
       "43: station_tables[0].stations[0].items[1].bit: bit is for BIT items; WORD takes none"},
      {"TEXT on a digital tag",
       plant("", item + "tag = \"TRIG\"\naddress = 9\nlength = 2\nconversion = \"TEXT\"\n"),
       false,
       "44: station_tables[0].stations[0].items[1].conversion: TEXT on 'TRIG', which is not a "
       "message tag: the task never stores or sends it"},
      {"a message tag as status tag", plant("status_tag = \"LABEL\"\n", ""), false,
       "35: station_tables[0].stations[0].status_tag: 'LABEL' is a message tag: the task writes "
       "a number into it; give an analog or long tag"},
      {"two items at one address",
       plant("", item + "tag = \"NUM\"\naddress = 2\nconversion = \"WORD\"\n"), true,
       "42: warning: station_tables[0].stations[0].items[1].address: 'NUM' lies on bytes 4..5 "
       "with 'LEVEL[2]' (record 0): each read gives both the same data"},
      {"count = true", plant("", item + "tag = \"NUM\"\naddress = 9\ncount = true\n"
                                        "conversion = \"REAL32\"\n"),
       false, "43: station_tables[0].stations[0].items[1].count: must be a whole number, not "
              "true or false"},
      {"a peer block smaller than the addresses",
       plant("", item + "tag = \"NUM\"\naddress = 20\nconversion = \"WORD\"\n"), false,
       "35: station_tables[0].stations[0].items: the block asks for addresses 0..20 (from the "
       "peer's start) but the peer (peers[0], line 26) holds 0..15: a read stores nothing for "
       "the items outside"},
      {"a dest_mailbox without its peer",
       plant("", "[[tags]]\nname = \"P2\"\nkind = \"mailbox\"\n[[tags]]\nname = \"ST2\"\n"
                 "kind = \"mailbox\"\n[[station_tables]]\ndest_mailbox = \"P2\"\n"
                 "[[station_tables.stations]]\nmailbox = \"ST2\"\n"),
       true,
       "47: warning: station_tables[1].dest_mailbox: no [[peers]] entry has the mailbox 'P2': "
       "the simulation host only collects what the task sends there, and the check cannot "
       "place the stations for an element size"},
      {"a name of 40 characters",
       plant("", "[[tags]]\nname = \"" + std::string(40, 'N') + "\"\nkind = \"long\"\n"), false,
       "41: tags[7].name: '" + std::string(40, 'N') +
           "' is not a valid tag name: too long: a tag name has at most 48 characters, its name "
           "part at most 32, node:name.member at most 32 (node 8, member 16)"},
  };
  // The cases share one folder, and files written by a warning case stay there for the later ones.
  // For that reason only the lines and the code are compared here, not the folder's contents.
  for (const Silent& c : cases) {
    SCOPED_TRACE(c.what);
    describe(c.description);
    const int code = ctbuild(dir, layouts, &result);
    // A reference into the fixture's result, so it has to be read before the strict build below
    // overwrites that result.
    const std::vector<std::string>& lines = c.warning ? result.warnings : result.errors;
    const std::string wanted = sb::testing::generic_text(dir) + "/app.toml:" + c.message;
    bool found = false;
    for (const std::string& line : lines) {
      // rfind from position 0 matches only at the start of the line. One matching line is enough;
      // others may stand beside it.
      found |= sb::testing::generic_text(line).rfind(wanted, 0) == 0;
    }
    EXPECT_TRUE(found) << "wanted: " << wanted << "\nerrors: "
                       << (result.errors.empty() ? "" : result.errors[0]) << "\nwarnings: "
                       << (result.warnings.empty() ? "" : result.warnings[0]);
    EXPECT_EQ(code, c.warning ? CTBUILD_WRITTEN : CTBUILD_ERRORS);
    if (c.warning) {
      // The same description built again with warnings taken as errors must be refused, which
      // shows that the warning alone stops the build.
      CtbuildOptions strict;
      for (int n = 0; n < 10; ++n) strict.catalogue.layout_bytes[n] = layouts[n];
      strict.warnings_as_errors = true;
      EXPECT_EQ(ctbuild(dir, strict, &result), CTBUILD_WARNINGS);
    }
  }
}

// One run names every faulty record, not only the first.
TEST_F(CtbuildTest, EveryErrorInOneRun) {
  describe(plant("read_tigger = \"TRIG\"\n",
                 "[[station_tables.stations.items]]\ntag = \"LEVLE[0]\"\naddress = 4\n"
                 "conversion = \"real32\"\n[[station_tables.stations.items]]\ntag = \"NUM\"\n"
                 "address = 6\nconversion = \"REAL23\"\n"));
  EXPECT_EQ(ctbuild(dir, layouts, &result), CTBUILD_ERRORS);
  // Exactly three: the lower-case real32 of the first added item brings no error of its own.
  ASSERT_EQ(result.errors.size(), 3u);
  const std::string file = sb::testing::generic_text(dir) + "/app.toml:";
  EXPECT_EQ(sb::testing::generic_text(result.errors[0]),
            file + "35: station_tables[0].stations[0].read_tigger: unknown field (did you mean "
                   "'read_trigger'?)");
  EXPECT_EQ(sb::testing::generic_text(result.errors[1]).rfind(
                file + "48: station_tables[0].stations[0].items[2].conversion: 'REAL23' is not "
                       "a conversion (did you mean 'REAL32'?); the conversions: BIT BYTE_LO",
                0),
            0u)
      << result.errors[1];
  // The unknown tag comes last although its line is before 48: names are resolved in ctbuild's
  // second pass, after the errors of reading are already in the list.
  EXPECT_EQ(sb::testing::generic_text(result.errors[2]),
            file + "42: station_tables[0].stations[0].items[1].tag: no tag 'LEVLE' in [[tags]] "
                   "(did you mean 'LEVEL'?)");
}

// The starter folder builds, checks against the catalogue it carries, and takes its domain.
TEST_F(CtbuildTest, TheStarterFolderBuildsWithItsOwnCatalogue) {
  const std::string starter = dir + "/starter";
  std::string error;
  ASSERT_EQ(ctbuild_init(starter, &error), 0) << error;
  EXPECT_NE(ctbuild_init(starter, &error), 0);  // never over an existing folder's files
  CtbuildOptions options;
  const char* mvpath = std::getenv("MVPATH");
  // Copied before the variable is unset, because the pointer from getenv need not stay valid after
  // the environment changes.
  const std::string saved = mvpath == nullptr ? "" : mvpath;
  // With MVPATH set the layouts could come from a catalogue elsewhere; unset, they have to come
  // from the starter folder's own.
  env_unset("MVPATH");
  load_catalogue_layouts(starter, &options.catalogue);
  if (!saved.empty()) env_set("MVPATH", saved.c_str());
  if (saved.empty()) env_unset("MVPATH");
  EXPECT_TRUE(options.catalogue.layouts_from_catalogue);
  // Each of the ten layouts must be there, not only those that the starter's items use.
  for (int n = 0; n < 10; ++n) EXPECT_GT(options.catalogue.layout_bytes[n], 0) << n;
  ASSERT_EQ(ctbuild(starter, options, &result), CTBUILD_WRITTEN)
      << (result.errors.empty() ? "" : result.errors[0]);
  // Without warnings the starter folder would also build under --warnings-as-errors.
  EXPECT_EQ(result.warnings, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(starter + "/main/ct/tagrelay.ct"));
}

// The check run by ctdump --check and the host take the domain from the description.
TEST_F(CtbuildTest, TheDomainComesFromTheDescriptionWhenMvdomainIsUnset) {
  // The domain goes in front because a top-level TOML key has to stand before the first table
  // header; after [task] it would belong to that table.
  describe("domain = \"plant\"\n" + plant("", ""));
  ASSERT_EQ(ctbuild(dir, layouts, &result), CTBUILD_WRITTEN);
  const char* env = std::getenv("MVDOMAIN");
  const std::string saved = env == nullptr ? "" : env;
  env_unset("MVDOMAIN");
  std::string source;
  EXPECT_EQ(app_domain(dir, &source), "plant");
  EXPECT_EQ(source, "app.toml");
  // With both sources present the variable wins over the description, and `source` names the one
  // that was used.
  env_set("MVDOMAIN", "other");
  EXPECT_EQ(app_domain(dir, &source), "other");
  EXPECT_EQ(source, "MVDOMAIN");
  // Restores the variable for tests that run later in the same process.
  if (saved.empty()) {
    env_unset("MVDOMAIN");
  } else {
    env_set("MVDOMAIN", saved.c_str());
  }
}

}  // namespace
}  // namespace sb
