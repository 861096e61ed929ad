/*
 * Exercises the path object from parsing to file access, mostly with tables of cases: a text or
 * set of fields goes in, and the parts and the formatted text are compared. Two shorter tests
 * cover the macro expansion and environment lookup on which parsing and searching rest. The file
 * system tests work on real temporary directories. Working directory, environment and the memory
 * seam's failure setting belong to the whole process, so TempDir and ScopedEnv guard the first
 * two, and tests that make requests fail end with mem_fail_at(0).
 */
#include "runtime/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/memory/memory.h"
#include "runtime/macro_expand.h"

#include "platform/testing/files.h"
#include "platform/testing/scoped_env.h"

namespace sb {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// A fresh temporary directory, removed afterwards; optionally the working directory meanwhile.
struct TempDir {
  // The directory that is removed at the end; path is either the same directory or one below it.
  fs::path root;
  fs::path path;
  // Empty until enter is called; the destructor takes an empty value to mean that the working
  // directory was left alone.
  fs::path saved_cwd;
  // A leaf may name several levels, such as "www/ddd", because create_directories makes each one.
  // Without a leaf the directory exists already and the call changes nothing.
  explicit TempDir(const char* leaf = nullptr) {
    root = sb::testing::temp_directory("sb_path_");
    path = leaf == nullptr ? root : root / leaf;
    fs::create_directories(path);
  }
  // Call it at most once per object: a second call would save the temporary directory itself as
  // the place to return to.
  void enter() {
    saved_cwd = fs::current_path();
    fs::current_path(path);
  }
  // The working directory is restored before the removal, since some platforms refuse to remove a
  // directory that a process stands in. The error code form of remove_all keeps a failed removal
  // from throwing out of the destructor.
  ~TempDir() {
    if (!saved_cwd.empty()) fs::current_path(saved_cwd);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be opened or made read-only at once. Binary mode keeps line ends as given.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A native path as the platform writes it: backslashes, one for each run of separators.
std::string platform_form(const std::string& native) {
  std::string out;
  for (char c : native) {
    if (c == '/') {
      // Only a "/" is dropped after a backslash, so "/tmp//x" gives "\tmp\x". Backslashes already
      // in the native text are copied as they are.
      if (!out.empty() && out.back() == '\\') continue;
      out += '\\';
    } else {
      out += c;
    }
  }
  return out;
}

// A refused object becomes the text "<null>", because building a std::string from a null pointer
// is undefined. The stack buffer leaves the caller nothing to release.
std::string text_of(const PathSpec* path) {
  char buffer[PATH_TEXT_MAX + 1];
  const char* text = path_text(path, buffer, sizeof buffer);
  return text == nullptr ? "<null>" : text;
}

// The four text fields of a PathSpec as plain pointers. It serves as the expected result and, in
// the join test, also as the source of the input fields.
struct Parsed {
  const char* node;
  const char* device;
  const char* directory;
  const char* file;
};

// A failed ASSERT_NE leaves only this helper, not the test that called it; the caller goes on with
// its next statement.
void expect_parts(const PathSpec* path, const Parsed& want) {
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path->node, want.node);
  EXPECT_STREQ(path->device, want.device);
  EXPECT_STREQ(path->directory, want.directory);
  EXPECT_STREQ(path->file, want.file);
}

// --- parsing -------------------------------------------------------------------------------

struct ParseCase {
  const char* text;
  Parsed want;
  // Null in tables whose test does not compare the formatted text.
  const char* path_text;
};

// Two cases traced. "\\server\C:\dir\x.ct": the node ends at the next separator, that separator is
// dropped because a colon follows, "C" becomes the device, and the last separator splits "\dir"
// from "x.ct". "[app.]x": the bracket writes "/", the dot after "app" writes another, and the
// closing bracket adds none because one was just written, so "/app/x" is split into "/app" and
// "x".
TEST(PathParse, OrdinaryAndBracketNotation) {
  const ParseCase cases[] = {
      // Drive, a doubled separator kept in the directory but written once.
      {"C:\\app\\\\ct\\object.ct", {"", "C", "/app//ct", "object.ct"}, "C:\\app\\ct\\object.ct"},
      {"c:/app/ct/object.ct", {"", "c", "/app/ct", "object.ct"}, "c:\\app\\ct\\object.ct"},
      // A node after two backslashes; the share is an absolute directory; no node in the text.
      {"\\\\server\\share\\x.ct", {"server", "", "/share", "x.ct"}, "\\share\\x.ct"},
      {"\\\\server\\C:\\dir\\x.ct", {"server", "C", "/dir", "x.ct"}, "C:\\dir\\x.ct"},
      {"\\\\server", {"server", "", "", ""}, ""},
      // Node before the last "!", its "!" written as ".".
      {"plant!line2!D:/data/a.txt", {"plant.line2", "D", "/data", "a.txt"}, "D:\\data\\a.txt"},
      // A node after an at sign in the file name.
      {"ct/object.ct@node7", {"node7", "", "ct", "object.ct"}, "ct\\object.ct"},
      // The root stays as "/"; no separator at all is a bare file.
      {"/tagrelay.ct", {"", "", "/", "tagrelay.ct"}, "\\tagrelay.ct"},
      {"tagrelay.ct", {"", "", "", "tagrelay.ct"}, "tagrelay.ct"},
      {"dir/", {"", "", "dir", ""}, "dir"},
      {"", {"", "", "", ""}, ""},
      // Brackets: absolute levels, "[." relative, "[]" nothing, "<>" the same as "[]".
      {"[app.ct]object.ct", {"", "", "/app/ct", "object.ct"}, "\\app\\ct\\object.ct"},
      {"[.app.ct]object.ct", {"", "", "app/ct", "object.ct"}, "app\\ct\\object.ct"},
      {"node::dka0:[app]x.ct", {"node", "dka0", "/app", "x.ct"}, "d:\\app\\x.ct"},
      {"[]x.ct", {"", "", "", "x.ct"}, "x.ct"},
      {"[]<app.ct>x.ct", {"", "", "/app/ct", "x.ct"}, "\\app\\ct\\x.ct"},
      {"<app>x.ct", {"", "", "", "<app>x.ct"}, "<app>x.ct"},  // angles alone: ordinary
      {"[app]", {"", "", "/app", ""}, "\\app"},
      {"[app.]x", {"", "", "/app", "x"}, "\\app\\x"},
      {"a.b[c]d.e", {"", "", "a.b/c", "d.e"}, "a.b\\c\\d.e"},
  };
  for (const ParseCase& c : cases) {
    // Mismatches are reported at lines inside expect_parts, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.text);
    PathSpec* path = path_parse(nullptr, c.text);
    expect_parts(path, c.want);
    EXPECT_EQ(text_of(path), c.path_text);
    path_free(path);
  }
}

// The bracket case keeps a trailing "/": the closing bracket writes it, and without a file there
// is no split to take it off. For the same reason the at sign is looked for in the whole directory
// text here, not in a last component.
TEST(PathParse, DirectoryOnly) {
  const ParseCase cases[] = {
      {"C:\\app\\ct", {"", "C", "/app/ct", ""}, "C:\\app\\ct"},
      {"\\\\server\\share", {"server", "", "/share", ""}, "\\share"},
      {"app/ct@node", {"node", "", "app/ct", ""}, "app\\ct"},
      {"[app.ct]", {"", "", "/app/ct/", ""}, "\\app\\ct\\"},
      {"", {"", "", "", ""}, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    PathSpec* path = path_parse_directory(nullptr, c.text);
    expect_parts(path, c.want);
    EXPECT_EQ(text_of(path), c.path_text);
    path_free(path);
  }
}

// Both spellings of the parent go through path_current and then path_step, so this also covers one
// step up from a real directory.
TEST(PathParse, CurrentDirectoryAndItsParent) {
  const std::string cwd = sb::testing::directory_levels(fs::current_path().string());
  const std::string parent = sb::testing::directory_levels(fs::current_path().parent_path().string());
  for (const char* text : {".", "[]"}) {
    PathSpec* path = path_parse_directory(nullptr, text);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path->directory), cwd) << text;
    path_free(path);
  }
  for (const char* text : {"..", "[-]"}) {
    PathSpec* path = path_parse_directory(nullptr, text);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path->directory), parent) << text;
    path_free(path);
  }
}

TEST(PathParse, WorkingDirectoryIsTakenLiterally) {
  // The name holds the marks that parsing acts on: "[" would select bracket notation, "{X}" would
  // be expanded, and in ordinary notation "!" or "@" would set the node.
  TempDir dir("odd[1]{X}!a@b");
  dir.enter();
  PathSpec* path = path_current(nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path->directory), sb::testing::directory_levels(fs::current_path().string()));
  EXPECT_STREQ(path->node, "");
  EXPECT_STREQ(path->file, "");
  path_free(path);
}

TEST(PathParse, FieldsAreCutNeverOverrun) {
  const std::string level(300, 'd');
  const std::string name(200, 'f');
  const std::string node(100, 'n');
  // The text is 1 + 300 + 1 + 200 = 502 characters, under the 511 a parse text may hold, so the
  // split still sees all of it and only the fields cut.
  PathSpec* path = path_parse(nullptr, ("/" + level + "/" + name).c_str());
  ASSERT_NE(path, nullptr);
  // The split is made before the cut: the file is still the last component.
  EXPECT_EQ(std::string(path->directory), ("/" + level).substr(0, 255));
  EXPECT_EQ(std::string(path->file), name.substr(0, 127));
  // The same object is parsed into again; prepare clears it first, so nothing of the previous name
  // can remain in a field.
  path_parse(path, ("\\\\" + node + "\\share\\x").c_str());
  // This form is cut at UNC_NODE_MAX, one character less than the node field could hold; the other
  // two forms below fill it to 63.
  EXPECT_EQ(std::string(path->node), node.substr(0, 62));
  path_parse(path, (node + "!" + node + ":x").c_str());
  EXPECT_EQ(std::string(path->node), node.substr(0, 63));
  EXPECT_EQ(std::string(path->device), node.substr(0, 63));
  path_parse(path, ("x@" + node).c_str());
  EXPECT_EQ(std::string(path->node), node.substr(0, 63));
  path_parse(path, ("[" + level + "]" + name).c_str());
  // The opening bracket writes the leading "/", so the field holds that and 254 of the 300
  // letters.
  EXPECT_EQ(std::string(path->directory), ("/" + level).substr(0, 255));
  EXPECT_EQ(std::string(path->file), name.substr(0, 127));
  // The check lies directly behind the file field in the object, so a write past a full file field
  // would change it.
  EXPECT_EQ(path->check, PATH_CHECK);
  path_free(path);
}

// Expansion comes before the split, so a value may bring separators of its own. An unset name
// expands to nothing: "{SB_T_UNSET}/x.ct" becomes "/x.ct", an absolute path in the root.
TEST(PathParse, MacrosExpand) {
  ScopedEnv app("SB_T_APP", "/srv/app");
  ScopedEnv domain("SB_T_DOMAIN", "plant");
  ScopedEnv unset("SB_T_UNSET", nullptr);
  const std::string long_name(127, 'N');
  ScopedEnv long_var(long_name.c_str(), "long");
  // The name between the braces is 134 characters long; the variable is found by its first 127.
  const std::string long_ref = "{" + long_name + "IGNORED}/f";
  const ParseCase cases[] = {
      {"{SB_T_APP}/{SB_T_DOMAIN}/ct/x.ct", {"", "", "/srv/app/plant/ct", "x.ct"}, nullptr},
      {"{SB_T_UNSET}/x.ct", {"", "", "/", "x.ct"}, nullptr},
      {"{}x.ct", {"", "", "", "x.ct"}, nullptr},
      {"a/{SB_T_DOMAIN", {"", "", "a", "plant"}, nullptr},            // no closing brace
      {long_ref.c_str(), {"", "", "long", "f"}, nullptr},  // 127 used
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    PathSpec* path = path_parse(nullptr, c.text);
    expect_parts(path, c.want);
    path_free(path);
  }
}

TEST(MacroExpand, CutsAtTheDestination) {
  ScopedEnv value("SB_T_VALUE", "0123456789");
  char out[8];
  // The filler is not zero, so a terminator found later must have been written by the call.
  std::memset(out, 0x42, sizeof out);
  // The result is the number of characters written, without the terminator: 2 of "ab" and 5 of the
  // value fill 7 of the 8 bytes. The parser uses this count as the length of its text, so it must
  // not include what was cut.
  EXPECT_EQ(expand_macros("ab{SB_T_VALUE}cd", out, sizeof out), 7u);
  EXPECT_STREQ(out, "ab01234");
  char one[1] = {0x42};
  // One byte has room for the terminator alone.
  EXPECT_EQ(expand_macros("{SB_T_VALUE}", one, 1), 0u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(expand_macros(nullptr, out, sizeof out), 0u);
  // No re-expansion of a value that holds a brace.
  ScopedEnv braces("SB_T_BRACES", "{SB_T_VALUE}");
  char wide[32];
  expand_macros("{SB_T_BRACES}", wide, sizeof wide);
  EXPECT_STREQ(wide, "{SB_T_VALUE}");
}

TEST(EnvLookup, ValueOrNone) {
  ScopedEnv value("SB_T_VALUE", "abcdef");
  ScopedEnv unset("SB_T_UNSET", nullptr);
  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc" and still
  // counts as found. The size is a signed int, which is why a negative one is tried below as well
  // as zero.
  char buffer[4] = {0x42, 0x42, 0x42, 0x42};
  EXPECT_EQ(env_lookup("SB_T_VALUE", buffer, 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(env_lookup("SB_T_UNSET", buffer, 4), nullptr);
  EXPECT_EQ(env_lookup(nullptr, buffer, 4), nullptr);
  EXPECT_EQ(env_lookup("SB_T_VALUE", buffer, 0), nullptr);
  EXPECT_EQ(env_lookup("SB_T_VALUE", buffer, -1), nullptr);
}

// --- operations on the object ------------------------------------------------------------------

TEST(PathStep, MovesTheDirectory) {
  ScopedEnv sub("SB_T_SUB", "msg");
  // With no named level left to drop, a step up from a relative directory has to be written out:
  // "" gives ".." and ".." gives "../..". Dropping the ".." instead would lead back down. The root
  // has nothing above it and stays "/".
  const struct {
    const char* directory;
    const char* step;
    const char* want;
  } cases[] = {
      {"/a/b", "..", "/a"},      {"/a", "..", "/"},         {"/", "..", "/"},
      {"/a/b", "[-]", "/a"},     {"/a/b/", "..", "/a"},     {"a", "..", ""},
      {"", "..", ".."},          {"..", "..", "../.."},     {"a/b", "..", "a"},
      {"/a", ".", "/a"},         {"/a", "[]", "/a"},        {"/a", "sub", "/a/sub"},
      {"/", "sub", "/sub"},      {"", "msg", "msg"},        {"/a", "{SB_T_SUB}", "/a/msg"},
      {"/a", "", "/a"},
  };
  PathSpec* path = path_new();
  ASSERT_NE(path, nullptr);
  for (const auto& c : cases) {
    // Written straight into the field, so that starting texts such as "/a/b/" and ".." reach
    // path_step exactly as listed.
    std::strcpy(path->directory, c.directory);
    EXPECT_EQ(path_step(path, c.step), 0);
    EXPECT_STREQ(path->directory, c.want) << c.directory << " step " << c.step;
  }
  // A step that does not fit is cut at the field.
  std::strcpy(path->directory, ("/" + std::string(250, 'a')).c_str());
  // 251 characters are there already, so of "/longname" only "/lon" fits.
  path_step(path, "longname");
  EXPECT_EQ(std::strlen(path->directory), 255u);
  path_free(path);
}

// A null extension acts like an empty one, and an empty file name still takes an extension, giving
// ".txt".
TEST(PathSetExtension, ReplacesOrAppends) {
  const struct {
    const char* file;
    const char* extension;
    const char* want;
  } cases[] = {
      {"master", "txt", "master.txt"}, {"a.b.c", "txt", "a.b.txt"}, {"a.b", ".ct", "a.ct"},
      {"a.b", "", "a"},                {"a", "", "a"},              {"", "txt", ".txt"},
      {"a.b", nullptr, "a"},
  };
  PathSpec* path = path_new();
  for (const auto& c : cases) {
    std::strcpy(path->file, c.file);
    EXPECT_EQ(path_set_extension(path, c.extension), 0);
    EXPECT_STREQ(path->file, c.want) << c.file;
  }
  const std::string name(127, 'f');
  // 127 characters and the terminator fill the field exactly.
  std::strcpy(path->file, name.c_str());
  path_set_extension(path, "txt");
  EXPECT_EQ(std::string(path->file), name);  // no room: cut, still terminated
  path_free(path);
}

TEST(PathSetFile, ExpandsAndCuts) {
  ScopedEnv name("SB_T_NAME", "tagrelay");
  PathSpec* path = path_new();
  path_set_file(path, "{SB_T_NAME}.txt");
  EXPECT_STREQ(path->file, "tagrelay.txt");
  // The field still holds "tagrelay.txt" here, so the result also shows that the name is replaced
  // and not appended to.
  path_set_file(path, std::string(300, 'x').c_str());
  EXPECT_EQ(std::string(path->file), std::string(127, 'x'));
  path_free(path);
}

// The separator between base and child depends on the base: "/" and "ct" give "/ct" with no second
// slash, while an empty base gives "ct" with none, since a leading slash would turn a relative
// directory into an absolute one.
TEST(PathJoin, CombinesChildIntoBase) {
  const struct {
    Parsed base;
    Parsed child;
    Parsed want;
  } cases[] = {
      // An absolute child directory replaces; a relative one goes below the base.
      {{"", "C", "/app", "a"}, {"", "", "/other", "b"}, {"", "C", "/other", "b"}},
      {{"", "C", "/app", "a"}, {"", "", "ct", "b"}, {"", "C", "/app/ct", "b"}},
      {{"", "", "examples/demo", ""}, {"", "", "msg/en", "m.txt"},
       {"", "", "examples/demo/msg/en", "m.txt"}},
      {{"", "", "/", ""}, {"", "", "ct", "x"}, {"", "", "/ct", "x"}},
      {{"", "", "", ""}, {"", "", "ct", "x"}, {"", "", "ct", "x"}},
      // An empty child directory keeps the base's; the file is the child's even when empty.
      {{"", "", "/app", "a"}, {"", "", "", ""}, {"", "", "/app", ""}},
      // Node and device only when the child names them.
      {{"n1", "C", "/app", ""}, {"n2", "D", "", "f"}, {"n2", "D", "/app", "f"}},
      {{"n1", "C", "/app", ""}, {"", "", "", "f"}, {"n1", "C", "/app", "f"}},
  };
  for (const auto& c : cases) {
    PathSpec* base = path_new();
    PathSpec* child = path_new();
    std::strcpy(base->node, c.base.node);
    std::strcpy(base->device, c.base.device);
    std::strcpy(base->directory, c.base.directory);
    std::strcpy(base->file, c.base.file);
    std::strcpy(child->node, c.child.node);
    std::strcpy(child->device, c.child.device);
    std::strcpy(child->directory, c.child.directory);
    std::strcpy(child->file, c.child.file);
    // The result is the base itself, changed in place; path_search and path_resolve rely on this
    // and go on using their base after the call.
    EXPECT_EQ(path_join(base, child), base);
    SCOPED_TRACE(std::string(c.base.directory) + " + " + c.child.directory);
    expect_parts(base, c.want);
    path_free(base);
    path_free(child);
  }
}

TEST(PathText, FormatsAndCuts) {
  PathSpec* path = path_parse(nullptr, "Cdrive:/a//b///c/file.txt");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(text_of(path), "C:\\a\\b\\c\\file.txt");  // only the drive's first character
  // Every buffer size writes at most size - 1 characters and nothing beyond.
  const std::string full = "C:\\a\\b\\c\\file.txt";
  // The full text has 17 characters, so sizes 1 to 17 cut it at every position, 18 is the exact
  // fit and 19 leaves a byte over.
  for (std::size_t size = 1; size <= full.size() + 2; ++size) {
    char buffer[32];
    std::memset(buffer, 0x42, sizeof buffer);
    ASSERT_EQ(path_text(path, buffer, size), buffer);
    const std::size_t len = std::min(size - 1, full.size());
    EXPECT_EQ(std::string(buffer), full.substr(0, len)) << size;
    for (std::size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x42) << size;
  }
  char none[1];
  // Size 0 has no room even for a terminator, so null is given instead of the buffer.
  EXPECT_EQ(path_text(path, none, 0), nullptr);
  // Without a buffer one is obtained for the caller.
  char* owned = path_text(path, nullptr, 0);
  ASSERT_NE(owned, nullptr);
  // Size 0 is accepted here because it counts only for a buffer the caller supplies.
  EXPECT_EQ(std::string(owned), full);
  mem_release(owned);
  path_free(path);
}

TEST(PathObject, InvalidObjectsAreRefused) {
  PathSpec fake{};  // check is not PATH_CHECK
  char buffer[16] = "untouched";
  EXPECT_EQ(path_parse(&fake, "a/b"), nullptr);
  EXPECT_EQ(path_parse_directory(&fake, "a"), nullptr);
  // For a valid object "." would lead to path_current and not to parse_view; the object is refused
  // before that choice is made.
  EXPECT_EQ(path_parse_directory(&fake, "."), nullptr);
  EXPECT_EQ(path_current(&fake), nullptr);
  EXPECT_EQ(path_step(&fake, "a"), -1);
  EXPECT_EQ(path_set_file(&fake, "a"), -1);
  EXPECT_EQ(path_set_extension(&fake, "a"), -1);
  EXPECT_EQ(path_text(&fake, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "untouched");
  // The -1 comes from path_text giving null, before the file system is asked.
  EXPECT_EQ(path_exists(&fake), -1);
  EXPECT_EQ(path_open(&fake, "r"), nullptr);
  // An empty directory without a device would count as relative in a valid object, so the false
  // comes from the check alone.
  EXPECT_FALSE(path_is_relative(&fake));
  PathSpec* good = path_new();
  EXPECT_EQ(path_join(good, &fake), nullptr);
  EXPECT_EQ(path_join(&fake, good), nullptr);
  EXPECT_STREQ(fake.directory, "");
  // The object lives on the stack; a release that did not look at the check would hand the memory
  // seam an address it never gave out.
  path_free(&fake);  // ignored
  path_free(nullptr);
  path_free(good);
}

TEST(PathObject, NoMemory) {
  mem_reset_counters();
  mem_fail_at(1);
  EXPECT_EQ(path_new(), nullptr);
  mem_fail_at(1);
  EXPECT_EQ(path_parse(nullptr, "a/b"), nullptr);
  mem_fail_at(1);
  // path_current gives null inside path_parse_directory, which then skips the step up and passes
  // the null on.
  EXPECT_EQ(path_parse_directory(nullptr, ".."), nullptr);
  mem_fail_at(1);
  EXPECT_EQ(path_current(nullptr), nullptr);
  PathSpec* path = path_parse(nullptr, "a/b");
  mem_fail_at(1);
  // The object was made before the failure was set, so the request meant to fail is the one for
  // the text buffer.
  EXPECT_EQ(path_text(path, nullptr, 0), nullptr);
  mem_fail_at(0);
  path_free(path);
}

// --- the file system -------------------------------------------------------------------------

TEST(PathExists, MapsTheFileKind) {
  TempDir dir;
  write_file(dir.path / "plain.txt", "x");
  write_file(dir.path / "locked.txt", "x");
  sb::testing::make_read_only(sb::testing::path_text(dir.path / "locked.txt"));
  const struct {
    std::string name;
    int want;
  } cases[] = {{"plain.txt", 3}, {"locked.txt", 1}, {"", 0}, {"missing.txt", -1}};
  for (const auto& c : cases) {
    // An empty name leaves a text that ends in "/", so the file field is empty and the directory
    // itself is tested, giving 0. The temporary directory goes through the parser, so its name
    // must not hold "[", "{" or "!".
    PathSpec* path = path_parse(nullptr, (dir.path.string() + "/" + c.name).c_str());
    EXPECT_EQ(path_exists(path), c.want) << c.name;
    path_free(path);
  }
}

TEST(PathOpen, OpensThroughThePlatformText) {
  TempDir dir;
  write_file(dir.path / "a.txt", "hello");
  PathSpec* path = path_parse(nullptr, (sb::testing::platform_path(dir.path.string()) + "\\a.txt").c_str());
  std::FILE* file = path_open(path, "r");
  ASSERT_NE(file, nullptr);
  // Zeroed and larger than the 5 bytes read, so the text is terminated for the comparison.
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, 5, file), 5u);
  EXPECT_STREQ(buffer, "hello");
  std::fclose(file);
  EXPECT_EQ(path_open(path, nullptr), nullptr);
  // Only the file field changes; the directory still exists, so the failure to open is down to the
  // name.
  path_set_file(path, "missing.txt");
  EXPECT_EQ(path_open(path, "r"), nullptr);
  path_free(path);
}

TEST(PathSearch, FirstDirectoryThatHoldsTheName) {
  TempDir one;
  TempDir two;
  fs::create_directories(two.path / "msg/en");
  write_file(two.path / "msg/en/master.txt", "x");
  const std::string a = one.path.string();
  const std::string b = two.path.string();
  // Each list uses one kind of separator, because element_end takes the first comma anywhere in
  // the rest before it looks for a semicolon or a space. The last list starts with an empty
  // element: the working directory is tried, does not hold the name, and the search goes on to the
  // second directory.
  for (const std::string& list : {a + "," + b, a + ";" + b, a + " " + b, b, "," + b}) {
    PathSpec* found = path_search(list.c_str(), "msg/en/master.txt");
    ASSERT_NE(found, nullptr) << list;
    EXPECT_EQ(std::string(found->directory), sb::testing::directory_levels(b) + "/msg/en") << list;
    EXPECT_STREQ(found->file, "master.txt");
    path_free(found);
  }
  EXPECT_EQ(path_search(a.c_str(), "msg/en/master.txt"), nullptr);
  // An empty element is the working directory; a relative element lies below it.
  two.enter();
  // In "/nonexistent," the comma is followed by the end of the text; the search still takes that
  // as one more, empty element.
  for (const char* list : {"", ",", "/nonexistent,", "."}) {
    PathSpec* found = path_search(list, "msg/en/master.txt");
    ASSERT_NE(found, nullptr) << list;
    path_free(found);
  }
  // From the parent directory, the bare name of the temporary directory is a valid relative
  // element. The destructor still returns to the directory saved by enter.
  fs::current_path(two.path.parent_path());
  PathSpec* relative = path_search(two.path.filename().string().c_str(), "msg/en/master.txt");
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(path_exists(relative), 3);
  path_free(relative);
}

TEST(PathSearch, WithoutAListUsesMvpath) {
  TempDir dir;
  write_file(dir.path / "x.txt", "x");
  {
    ScopedEnv unset("MVPATH", nullptr);
    // No list at all ends the search at once, unlike the empty list "", which tries the working
    // directory.
    EXPECT_EQ(path_search(nullptr, "x.txt"), nullptr);
  }
  ScopedEnv set("MVPATH", ("/nonexistent;" + dir.path.string()).c_str());
  PathSpec* found = path_search(nullptr, "x.txt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found->directory), sb::testing::directory_levels(dir.path.string()));
  path_free(found);
}

TEST(PathSearch, NoMemoryAtEachRequestFindsNothing) {
  TempDir dir;
  write_file(dir.path / "x.txt", "x");
  const std::string list = "/nonexistent," + dir.path.string();
  // Request 1 is the object for the name, 2 the one for "/nonexistent" and 3 the one for the
  // directory that holds the file. With n = 2 the search stops instead of skipping to the next
  // element, where it would have found the file.
  for (unsigned long n = 1; n <= 3; ++n) {
    mem_reset_counters();
    mem_fail_at(n);
    PathSpec* found = path_search(list.c_str(), "x.txt");
    EXPECT_EQ(found, nullptr) << n;
    path_free(found);
  }
  mem_fail_at(0);
}

TEST(PathResolve, AgainstTheDirectory) {
  TempDir here;  // a short working directory, wherever the checkout lies
  here.enter();
  const std::string cwd = platform_form(fs::current_path().string());
  ScopedEnv app("MVAPP", "C:/mervik/app");
  ScopedEnv domain("MVDOMAIN", "plant");
  ScopedEnv unset("SB_T_UNSET", nullptr);
  // An unset macro leaves an empty directory, which is relative and so ends up below the working
  // directory, as a null one does. "/abs/x.ct" is never joined to the directory, so it does not
  // take over the drive from {MVAPP}.
  const struct {
    const char* directory;
    const char* name;
    std::string want;
  } cases[] = {
      {"{MVAPP}", "{MVDOMAIN}/ct/tagrelay.ct", "C:\\mervik\\app\\plant\\ct\\tagrelay.ct"},
      {"{SB_T_UNSET}", "ct/object.ct", cwd + "\\ct\\object.ct"},
      {"{SB_T_UNSET}", "{MVDOMAIN}/ct/tagrelay.ct", cwd + "\\plant\\ct\\tagrelay.ct"},
      {"rel/dir", "x.ct", cwd + "\\rel\\dir\\x.ct"},
      {nullptr, "x.ct", cwd + "\\x.ct"},
      {"{MVAPP}", "D:/abs/x.ct", "D:\\abs\\x.ct"},  // an absolute name stands
      {"{MVAPP}", "/abs/x.ct", "\\abs\\x.ct"},
      {"{MVAPP}", "E:x.ct", "E:x.ct"},  // a device makes it not relative
  };
  for (const auto& c : cases) {
    char output[PATH_RESOLVE_SIZE];
    EXPECT_EQ(path_resolve(output, c.directory, c.name), output);
    EXPECT_EQ(std::string(output), c.want) << (c.directory ? c.directory : "(none)") << " " << c.name;
  }
}

TEST(PathResolve, BelowAWorkingDirectoryTooDeepForTheOutputStaysRelative) {
  // The two levels alone make 141 characters, more than the 127 the output can hold.
  TempDir here((std::string(70, 'w') + "/" + std::string(70, 'd')).c_str());
  here.enter();
  ScopedEnv app("MVAPP", "examples/demo");
  ScopedEnv domain("MVDOMAIN", "main");
  char output[PATH_RESOLVE_SIZE];
  // The working directory alone passes the output: the same files, named from where it stands.
  EXPECT_STREQ(path_resolve(output, "{MVAPP}", "{MVDOMAIN}/ct/tagrelay.ct"),
               "examples\\demo\\main\\ct\\tagrelay.ct");
  // With a null directory the relative form is just the parsed name.
  EXPECT_STREQ(path_resolve(output, nullptr, "ct/object.ct"), "ct\\object.ct");
  // An absolute directory is not the working directory's doing: cut as before.
  const std::string deep = "C:/" + std::string(130, 'x');
  // The drive makes this directory not relative, so the working directory is never joined and the
  // relative form is not tried. The text would be 138 characters long.
  path_resolve(output, deep.c_str(), "x.ct");
  EXPECT_EQ(std::strlen(output), 127u);
}

TEST(PathResolve, OutputIsCutAt127) {
  const std::string name = "/" + std::string(200, 'd') + "/x.ct";
  // path_resolve is given no size and counts on PATH_RESOLVE_SIZE bytes; the 8 extra ones show
  // whether it writes beyond them.
  char output[PATH_RESOLVE_SIZE + 8];
  std::memset(output, 0x42, sizeof output);
  path_resolve(output, "/app", name.c_str());
  EXPECT_EQ(std::strlen(output), 127u);
  for (std::size_t i = PATH_RESOLVE_SIZE; i < sizeof output; ++i) ASSERT_EQ(output[i], 0x42);
}

TEST(PathResolve, NoMemoryAtEachRequest) {
  const std::string long_name(200, 'n');
  // The first request is the name's object: without it the name stands, cut at 127.
  mem_reset_counters();
  mem_fail_at(1);
  char output[PATH_RESOLVE_SIZE];
  path_resolve(output, "/app", "{MVDOMAIN}/x.ct");
  // The braces remain because the fallback copies the name as it was passed in, not its expanded
  // text.
  EXPECT_STREQ(output, "{MVDOMAIN}/x.ct");
  mem_fail_at(1);
  path_resolve(output, "/app", long_name.c_str());
  EXPECT_EQ(std::string(output), long_name.substr(0, 127));
  // Later failures lose only the directory the name would have gone below.
  TempDir here;  // a short working directory, wherever the checkout lies
  here.enter();
  const std::string cwd = platform_form(fs::current_path().string());
  // With n = 2 the object for "rel" fails and the name stands alone; with n = 3 the working
  // directory's object fails and the path stays below "rel"; n = 4 lies beyond the last request,
  // so the full path results. A working directory too deep for the output would cause further
  // requests and upset this count.
  const std::string outcomes[] = {"ct\\x.ct", "rel\\ct\\x.ct", cwd + "\\rel\\ct\\x.ct"};
  for (unsigned long n = 2; n <= 4; ++n) {
    mem_reset_counters();
    mem_fail_at(n);
    path_resolve(output, "rel", "ct/x.ct");
    EXPECT_EQ(std::string(output), outcomes[n - 2]) << n;
  }
  // The last setting was not used up by a request in the loop, so it is cleared before other tests
  // run.
  mem_fail_at(0);
}

}  // namespace
}  // namespace sb
