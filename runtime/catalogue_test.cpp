#include "runtime/catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <algorithm>
#include <string>

#include "platform/console/console.h"
#include "platform/memory/memory.h"
#include "runtime/code_page_tables.h"

#include "platform/testing/files.h"
#include "platform/testing/scoped_env.h"
#include "runtime/message_format.h"
#include "runtime/message_keys.h"
#include "tools/ct_writer.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

void write_file(const fs::path& path, const std::string& content) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An installation folder as the search list sees it (MVPATH), an application folder beside it,
// and a clean catalogue, console and memory seam around each test.
class Catalogue : public ::testing::Test {
 protected:
  fs::path root;
  fs::path install;
  fs::path app;
  fs::path saved_cwd;
  std::optional<ScopedEnv> mvpath;
  std::optional<ScopedEnv> mvhome;
  std::optional<ScopedEnv> code_page;

  // Every path the catalogue sees is relative to the test's own working directory, so that
  // none depends on where the checkout or the temporary folder lie.
  void SetUp() override {
    saved_cwd = fs::current_path();
    root = make_temp_directory();
    ASSERT_FALSE(root.empty());
    fs::current_path(root);
    install = "mervik";
    app = "app";
    fs::create_directories(install);
    fs::create_directories(app);
    mvpath.emplace("MVPATH", install.string().c_str());
    mvhome.emplace("MVHOME", nullptr);
    code_page.emplace("MVCODEPAGE", nullptr);
    reset_catalogue();
    mem_reset_counters();
  }
  void TearDown() override {
    mem_fail_at(0);
    reset_catalogue();
    console_stub_refuse_code_pages(false);
    console_stub_set_input_code_page(1252);
    std::error_code ignored;
    fs::current_path(saved_cwd, ignored);
    fs::remove_all(root, ignored);
  }
  void catalogue_file(const std::string& relative, const std::string& content) {
    write_file(install / relative, content);
  }
  TaskContext task() {
    TaskContext context{};
    std::snprintf(context.kernel.task_name, sizeof context.kernel.task_name, "TAGRELAY");
    std::snprintf(context.kernel.app_dir, sizeof context.kernel.app_dir, "%s", app.string().c_str());
    return context;
  }
};

TEST_F(Catalogue, LooksUpKeysCaseInsensitively) {
  catalogue_file("msg/en/master.txt",
                 "* common texts\n"
                 "START | \"Starting  \"\n"
                 "RUN Running\n"
                 "Stop Stopped\n"
                 "NOTEXT\n");
  EXPECT_EQ(load_catalogue("master"), 3);
  const struct {
    const char* key;
    const char* want;
  } cases[] = {{"START", "Starting  "}, {"start", "Starting  "}, {"Run", "Running"},
               {"STOP", "Stopped"},     {"NOTEXT", "NOTEXT"},   {"STAR", "STAR"},
               {"STARTX", "STARTX"},    {"", ""}};
  for (const auto& c : cases) EXPECT_STREQ(lookup_text(c.key), c.want) << c.key;
  const char* missing = "NOT_DEFINED";
  EXPECT_EQ(lookup_text(missing), missing);  // the key itself, not a copy
  EXPECT_STREQ(lookup_text(nullptr), "");
}

TEST_F(Catalogue, CaseFoldingCoversOnlyAToZ) {
  catalogue_file("msg/en/master.txt", "A_[ one\nA_{ two\n\xC4KEY three\n");
  EXPECT_EQ(load_catalogue("master"), 3);
  // "[" sorts below "a".."z" and "{" above; folding must not merge them with anything.
  EXPECT_STREQ(lookup_text("a_["), "one");
  EXPECT_STREQ(lookup_text("a_{"), "two");
  EXPECT_STREQ(lookup_text("\xC4KEY"), "three");
  EXPECT_STREQ(lookup_text("\xE4key"), "\xE4key");  // bytes above 127 are not folded
}

TEST_F(Catalogue, LaterDefinitionsWin) {
  catalogue_file("msg/en/master.txt", "A master-a\nB master-b\nA master-a2\n");
  catalogue_file("msg/en/tagrelay.txt", "b task-b\nC task-c\n");
  EXPECT_EQ(load_catalogue("master"), 2);   // A counted once
  EXPECT_EQ(load_catalogue("TAGRELAY"), 1);  // only C is new; the name is lower-cased
  EXPECT_STREQ(lookup_text("A"), "master-a2");
  EXPECT_STREQ(lookup_text("B"), "task-b");
  EXPECT_STREQ(lookup_text("C"), "task-c");
  EXPECT_EQ(load_catalogue("master"), 0);
}

TEST_F(Catalogue, SetupLoadsCommonTaskAndApplicationFiles) {
  catalogue_file("msg/en/master.txt", "K1 common\nK2 common\nK3 common\n");
  catalogue_file("msg/en/tagrelay.txt", "K2 task\nK3 task\n");
  write_file(app / "msg/TAGRELAY.txt", "K3 application\n");
  setup_catalogue(task());
  EXPECT_STREQ(lookup_text("K1"), "common");
  EXPECT_STREQ(lookup_text("K2"), "task");
  EXPECT_STREQ(lookup_text("K3"), "application");
}

TEST_F(Catalogue, SetupEmptiesTheCatalogueAndToleratesMissingFiles) {
  catalogue_file("msg/en/extra.txt", "OLD old\n");
  load_catalogue("extra");
  setup_catalogue(task());  // no file of the three exists
  EXPECT_STREQ(lookup_text("OLD"), "OLD");
  TaskContext context = task();
  std::memset(context.kernel.app_dir, 'x', sizeof context.kernel.app_dir);  // unterminated
  std::memset(context.kernel.task_name, 'y', sizeof context.kernel.task_name);
  setup_catalogue(context);
  EXPECT_EQ(catalogue_state().root, nullptr);
}

TEST_F(Catalogue, ApplicationCatalogueWithoutApplicationDirectory) {
  write_file("msg/TAGRELAY.txt", "K from-the-working-directory\n");
  TaskContext context = task();
  context.kernel.app_dir[0] = '\0';
  setup_catalogue(context);
  EXPECT_STREQ(lookup_text("K"), "from-the-working-directory");
}

TEST_F(Catalogue, LanguageFileChoosesTheDirectory) {
  catalogue_file("msg/en/master.txt", "K english\n");
  catalogue_file("msg/de/master.txt", "K deutsch\n");
  catalogue_file("msg/master.txt", "K none\n");
  const struct {
    std::optional<std::string> language_file;
    const char* language;
    const char* want;
  } cases[] = {
      {std::nullopt, "EN", "english"},
      {"DE\n", "DE", "deutsch"},
      {"de-AT and more\r\n", "de", "deutsch"},
      {"", "", "none"},  // empty file: straight in "msg", the doubled separator counts as one
      {"\n", "", "none"},
  };
  for (const auto& c : cases) {
    fs::remove(install / "install/mvlang.lst");
    if (c.language_file) write_file(install / "install/mvlang.lst", *c.language_file);
    reset_catalogue();
    EXPECT_EQ(load_catalogue("master"), 1);
    EXPECT_STREQ(catalogue_state().language, c.language);
    EXPECT_STREQ(lookup_text("K"), c.want) << c.language;
  }
}

TEST_F(Catalogue, SearchListFromMvpathMvhomeOrParent) {
  catalogue_file("msg/en/master.txt", "K found\n");
  // Several directories; the first that holds the file is used, and an empty element is the
  // working directory. An element ends at the first "," after its start; only when there is
  // none at the first ";", and only when there is none of those either at the first space. So
  // "none;second,mervik" is the elements "none;second" and "mervik".
  catalogue_file("../second/msg/en/master.txt", "K second\n");
  const struct {
    const char* list;
    const char* want;
  } lists[] = {
      {"none;mervik", "found"},          {"none,mervik", "found"},
      {"none mervik", "found"},          {"none,other;mervik", "found"},
      {"none;other,mervik", "found"},    {"a,b;c d,mervik;second", "found"},
      {"second,mervik", "second"},       {"none;second,mervik", "found"},
      {"second;none,mervik", "found"},   {"mervik;none,second", "second"},
      {"none second;mervik", "found"},   {"second mervik;mervik", "found"},
      {"none,,;second", "second"},       {"none;;mervik", "found"},
  };
  for (const auto& l : lists) {
    reset_catalogue();
    ScopedEnv list("MVPATH", l.list);
    EXPECT_EQ(load_catalogue("master"), 1) << l.list;
    EXPECT_STREQ(lookup_text("K"), l.want) << l.list;
  }
  reset_catalogue();
  {
    ScopedEnv unset("MVPATH", nullptr);
    ScopedEnv home("MVHOME", install.string().c_str());
    EXPECT_EQ(load_catalogue("master"), 1);
  }
  reset_catalogue();
  {
    // Neither: the parent of the working directory.
    ScopedEnv unset("MVPATH", nullptr);
    fs::create_directories(install / "bin");
    fs::current_path(install / "bin");
    EXPECT_EQ(load_catalogue("master"), 1);
  }
}

TEST_F(Catalogue, NamesWithExtensionsAndNamesOutsideTheSearchList) {
  catalogue_file("msg/en/extra.msg", "K extra\n");
  EXPECT_EQ(load_catalogue("EXTRA.MSG"), 1);  // a "." keeps the name's extension
  // Found in no directory: the name itself, not lower-cased, with the extension "txt".
  write_file("Own.txt", "K own\n");
  EXPECT_EQ(load_catalogue("Own.cat"), 0);
  EXPECT_STREQ(lookup_text("K"), "own");
  // Unless file names ignore case (Windows), "own.txt" is not "Own.txt".
  EXPECT_EQ(load_catalogue("own"), sb::testing::kFileNamesIgnoreCase ? 0 : -1);
  EXPECT_EQ(load_catalogue("missing"), -1);
  EXPECT_EQ(load_catalogue(nullptr), -1);
  EXPECT_EQ(load_catalogue(std::string(400, 'n').c_str()), -1);
}

TEST_F(Catalogue, UntrustedBytes) {
  const std::string text509(509, 't');
  std::string bytes;
  bytes += "K1 " + std::string(508, 'a') + "\n";            // 511 characters: whole
  bytes += "K2 " + std::string(509, 'b') + "K3 tail\n";     // 512 and more: cut, tail dropped
  bytes += std::string("K4 x\0K5 y\n", 10);                 // NUL ends the line's content
  bytes += "K6 \"open quote  \n";
  bytes += "K7\n";                                          // no text
  bytes += "K8\ttabbed\ttext\t\n";
  bytes += "K9 \"\xE9t\xE9\"";                              // last line without line feed
  catalogue_file("msg/en/master.txt", bytes);
  EXPECT_EQ(load_catalogue("master"), 6);
  EXPECT_EQ(std::string(lookup_text("K1")), std::string(508, 'a'));
  EXPECT_EQ(std::string(lookup_text("K2")), std::string(508, 'b'));
  EXPECT_STREQ(lookup_text("K3"), "K3");
  EXPECT_STREQ(lookup_text("K4"), "x");
  EXPECT_STREQ(lookup_text("K5"), "K5");
  EXPECT_STREQ(lookup_text("K6"), "open quote");
  EXPECT_STREQ(lookup_text("K7"), "K7");
  EXPECT_STREQ(lookup_text("K8"), "tabbed text");
  EXPECT_STREQ(lookup_text("K9"), "\xE9t\xE9");
}

TEST_F(Catalogue, SortedKeysMakeADeepTreeThatStillWorks) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "KEY" + std::to_string(100000 + i) + " v\n";
  catalogue_file("msg/en/master.txt", bytes);
  EXPECT_EQ(load_catalogue("master"), 5000);
  EXPECT_STREQ(lookup_text("key104999"), "v");
  reset_catalogue();  // iterative release: no deep recursion
  EXPECT_EQ(catalogue_state().root, nullptr);
}

// --- console code page -----------------------------------------------------------------------

TEST_F(Catalogue, ConsoleCodePageChoosesTheTranslation) {
  catalogue_file("msg/en/master.txt", "\xE9KEY \xE9\xC3\xCA\xCB.\n");
  const struct {
    const char* mvcodepage;
    bool refuse;
    unsigned console;
    const unsigned char* table;
    const char* text;  // é Ã Ê Ë .
  } cases[] = {
      {nullptr, false, 437, nullptr, "\xE9\xC3\xCA\xCB."},  // switched to 1252
      {nullptr, true, 1252, nullptr, "\xE9\xC3\xCA\xCB."},
      {nullptr, true, 0, nullptr, "\xE9\xC3\xCA\xCB."},
      {nullptr, true, 1251, nullptr, "\xE9\xC3\xCA\xCB."},
      {nullptr, true, 437, CP437_FROM_CATALOGUE, "\x82\x41\x13\x13."},
      {nullptr, true, 850, CP850_FROM_CATALOGUE, "\x82\xC7\xD2\xD3."},
      {"437", true, 437, CP437_FROM_CATALOGUE, "\x82\x41\x13\x13."},
      {"932", true, 437, nullptr, "\xE9\xC3\xCA\xCB."},  // double-byte: console untouched
      {" 950", true, 437, nullptr, "\xE9\xC3\xCA\xCB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.console) + " " + (c.mvcodepage ? c.mvcodepage : "-"));
    ScopedEnv code_page("MVCODEPAGE", c.mvcodepage);
    console_stub_refuse_code_pages(false);
    console_stub_set_input_code_page(c.console);
    console_stub_refuse_code_pages(c.refuse);
    setup_catalogue(task());
    load_catalogue("master");
    EXPECT_EQ(catalogue_state().translation, c.table);
    EXPECT_EQ(catalogue_state().double_byte, c.mvcodepage && std::strtol(c.mvcodepage, nullptr, 10) > 900);
    EXPECT_STREQ(lookup_text("\xE9KEY"), c.text);  // the key is not translated
    const unsigned expected_console = c.refuse || c.mvcodepage ? c.console : 1252;
    EXPECT_EQ(console_input_code_page(), expected_console);
  }
}

// Rows restated from the code-page tables; entry n is in row n - n % 16, column n % 16.
TEST(CodePageTables, RowsAsSpecified) {
  const struct {
    const unsigned char* table;
    int row;
    unsigned char entries[16];
  } rows[] = {
      {CP437_FROM_CATALOGUE, 128, {126, 126, 44, 159, 126, 126, 126, 126, 94, 126, 83, 60, 126, 126, 126, 126}},
      {CP437_FROM_CATALOGUE, 160, {32, 173, 155, 156, 126, 157, 124, 126, 126, 126, 126, 174, 170, 126, 126, 126}},
      {CP437_FROM_CATALOGUE, 192, {65, 65, 65, 65, 142, 143, 146, 128, 69, 144, 19, 19, 73, 73, 73, 73}},
      {CP437_FROM_CATALOGUE, 240, {126, 164, 149, 162, 147, 111, 148, 246, 237, 151, 163, 150, 129, 121, 126, 152}},
      {CP850_FROM_CATALOGUE, 144, {126, 96, 239, 34, 34, 250, 45, 196, 126, 126, 115, 62, 126, 126, 126, 89}},
      {CP850_FROM_CATALOGUE, 176, {248, 241, 253, 252, 239, 230, 244, 250, 126, 251, 126, 175, 172, 171, 243, 168}},
      {CP850_FROM_CATALOGUE, 208, {209, 165, 227, 224, 226, 229, 153, 158, 157, 235, 233, 234, 154, 237, 232, 225}},
      {CP850_FROM_CATALOGUE, 224, {133, 160, 131, 126, 132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139}},
  };
  for (const auto& r : rows) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r.table[r.row + i], r.entries[i]) << r.row + i;
  }
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(CP437_FROM_CATALOGUE[i], i);
    EXPECT_EQ(CP850_FROM_CATALOGUE[i], i);
  }
  EXPECT_EQ(CP437_FROM_CATALOGUE[202], 19);
  EXPECT_EQ(CP437_FROM_CATALOGUE[203], 19);
}

// --- memory ----------------------------------------------------------------------------------

// Requests a successful load makes, so that a test can fail each one.
unsigned long requests_of_load(const char* name) {
  mem_reset_counters();
  EXPECT_GE(load_catalogue(name), 0);
  return mem_requests();
}

TEST_F(Catalogue, NoMemoryAtEachRequestStopsTheFileAndKeepsEarlierEntries) {
  catalogue_file("msg/en/master.txt", "A 1\nB 2\nC 3\n");
  const unsigned long total = requests_of_load("master");
  ASSERT_GE(total, 6u);  // two per entry, after the path's
  for (unsigned long n = 1; n <= total; ++n) {
    reset_catalogue();
    mem_reset_counters();
    mem_fail_at(n);
    EXPECT_EQ(load_catalogue("master"), -1) << n;
    mem_fail_at(0);
    // Each entry is either whole or absent, and those before the failure stay.
    const unsigned long entries_before = n > total - 6 ? (n - (total - 6) - 1) / 2 : 0;
    const char* keys[] = {"A", "B", "C"};
    const char* texts[] = {"1", "2", "3"};
    for (unsigned long k = 0; k < 3; ++k) {
      EXPECT_STREQ(lookup_text(keys[k]), k < entries_before ? texts[k] : keys[k]) << n;
    }
  }
}

TEST_F(Catalogue, NoMemoryForAReplacementLeavesError) {
  catalogue_file("msg/en/master.txt", "A old\nB old\n");
  catalogue_file("msg/en/second.txt", "A new\nB new\n");
  load_catalogue("master");
  const unsigned long total = requests_of_load("second");
  reset_catalogue();
  load_catalogue("master");
  mem_reset_counters();
  mem_fail_at(total - 1);  // the copy of A's new text
  EXPECT_EQ(load_catalogue("second"), -1);
  EXPECT_STREQ(lookup_text("A"), CATALOGUE_ERROR_TEXT);
  EXPECT_STREQ(lookup_text("B"), "old");  // the file stopped there
  mem_fail_at(0);
  EXPECT_EQ(load_catalogue("second"), 0);
  EXPECT_STREQ(lookup_text("A"), "new");
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// --- the demo catalogue ----------------------------------------------------------------------

// The number of printf conversions of a text ("%%" is none).
std::size_t conversion_count(const char* text) {
  std::size_t count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    if (*p == '\0') break;
    ++count;
  }
  return count;
}

TEST_F(Catalogue, DemoCatalogueHasATextForEveryKeyWithMatchingArguments) {
  // The demo installation, copied beside the test so that its paths are short and relative.
  fs::copy(fs::path(SB_SOURCE_DIR) / "examples/demo", "demo", fs::copy_options::recursive);
  ScopedEnv list("MVPATH", "demo");
  TaskContext context = task();
  std::snprintf(context.kernel.app_dir, sizeof context.kernel.app_dir, "demo");
  setup_catalogue(context);
  EXPECT_STREQ(catalogue_state().language, "EN");
  // Every key the task posts or logs: a text that fits the arguments its calls pass, and shows
  // all of them.
  for (const MessageKey& k : task_message_keys()) {
    if (std::strchr(k.key, ' ') != nullptr) continue;  // a literal format, never a key
    const char* text = lookup_text(k.key);
    EXPECT_NE(text, k.key) << k.key << " has no text";
    EXPECT_TRUE(format_fits(text, k.signature)) << k.key << ": " << text;
    EXPECT_EQ(conversion_count(text), std::strlen(k.signature)) << k.key << ": " << text;
    EXPECT_LE(std::strlen(text), 100u) << k.key;  // room for the arguments in 159
  }
  EXPECT_STREQ(lookup_text("RUN"), "Signalbridge demo running");  // the application's wins
  // Date and time: ten layouts, names of at most 3 characters, markers of 2, a short template.
  const char* tokens[] = {"X",  "HR",  "MI",  "SC",  "YP",  "YR",   "MO",   "MO1",
                          "MO0", "DY", "DY1", "DY0", "DOW", "DOW1", "DOW0"};
  for (int n = 0; n < 10; ++n) {
    const std::string key = "TIM" + std::to_string(n);
    std::string layout = lookup_text(key.c_str());
    ASSERT_NE(layout, key);
    for (char& c : layout) c = c == ' ' ? ',' : c;
    std::vector<std::string> fields;
    for (std::size_t start = 0; start <= layout.size();) {
      const std::size_t end = std::min(layout.find(',', start), layout.size());
      if (end > start) fields.push_back(layout.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_GE(fields.size(), 2u) << key;
    EXPECT_TRUE(fields[0] == "BCD" || fields[0] == "BIN") << key;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      EXPECT_NE(std::find(std::begin(tokens), std::end(tokens), fields[i]), std::end(tokens))
          << key << " " << fields[i];
    }
  }
  for (const char* key : {"MO0", "MO1", "MO2", "MO3", "MO4", "MO5", "MO6", "MO7", "MO8", "MO9",
                          "M10", "M11", "DOW0", "DOW1", "DOW2", "DOW3", "DOW4", "DOW5", "DOW6"}) {
    EXPECT_EQ(std::strlen(lookup_text(key)), 3u) << key;
  }
  EXPECT_STREQ(lookup_text("DAM"), "AM");
  EXPECT_STREQ(lookup_text("DPM"), "PM");
  EXPECT_LT(std::strlen(lookup_text("DATETIME")), 40u);
  EXPECT_STRNE(lookup_text("DATETIME"), "DATETIME");
}

}  // namespace
}  // namespace sb
