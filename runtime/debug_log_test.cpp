/*
 * Drives the debug log through the option text a task is started with, then checks the console
 * lines, the log files and the task context it leaves behind. The fixture gives each test a folder
 * of its own and fills the path parts in g_task. From there a test opens the log with an option
 * text, writes lines, and reads them back from the captured console or from disk. All of it works
 * on the one global g_task, so a log file has to be closed before another is opened.
 */
#include "runtime/debug_log.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/files.h"
#include "runtime/status.h"
#include "task/task_harness.h"

namespace sb {
namespace {

namespace fs = std::filesystem;
using testing::TaskHarness;

// Stands in for a registered task by filling g_task by hand; the log file then lands in
// n/d/u/log/TAGRELAY.log below the test's own folder.
class DebugLogTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    // Relative to the test's working directory: the application directory field holds 63
    // characters, wherever the temporary folder lies.
    static int serial = 0;
    // The counter starts at 0 again in a new process, so a folder left by an earlier run can carry
    // the same name; it is removed before use, or old log files would be counted as this test's.
    dir_ = "sblog" + std::to_string(serial++);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Any id from 0 up counts as registered; with a negative one choose_outputs refuses every line
    // and debug_log returns -1.
    g_task.task_id = 0;
    std::snprintf(g_task.kernel.app_dir, sizeof g_task.kernel.app_dir, "%s", dir_.string().c_str());
    std::snprintf(g_task.kernel.mvname, sizeof g_task.kernel.mvname, "n");
    std::snprintf(g_task.kernel.mvdomain, sizeof g_task.kernel.mvdomain, "d");
    std::snprintf(g_task.kernel.mvuser, sizeof g_task.kernel.mvuser, "u");
    std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "TAGRELAY");
  }
  void TearDown() override {
    // Closed before the folder goes: an open file cannot be deleted on every host.
    close_log();
    TaskHarness::TearDown();
    fs::remove_all(dir_);
  }
  // The options take effect only through open_log, which reads them from g_task. Its result is
  // dropped here; tests look at log_file and file_level instead.
  void open_with(const char* arguments) {
    std::snprintf(g_task.kernel.arguments, sizeof g_task.kernel.arguments, "%s", arguments);
    open_log();
  }
  // Closing also sets the file level to 0, so lines written after this call no longer reach a file
  // until open_with runs again. To look at a log that must go on, use file_text.
  std::string log_file_text(const char* name = "TAGRELAY.log") {
    close_log();
    return file_text(name);
  }
  // Works on a file still open for writing because each line is flushed as it is written. Binary
  // mode keeps the "\r\n" endings visible; a file that does not exist reads as empty text.
  std::string file_text(const std::string& name) {
    std::ifstream in(dir_ / "n/d/u/log" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path log_dir() const { return dir_ / "n/d/u/log"; }
  fs::path dir_;
};

TEST_F(DebugLogTest, OptionsGiveLevelsAndFlag) {
  struct Case {
    const char* arguments;
    int console_level;
    int file_level;
    int exact;
  };
  // "-d0" and "-dx" give level 1, since only 1 to 9 count as a level, and "-dx" does not contain
  // "-x". In "-d9 -d2 -l" the first "-d" wins. The search is case-sensitive, so "-LS12" and "-D5
  // -L5" set nothing.
  const Case cases[] = {
      {"", 0, 0, 0},         {"-d", 1, 0, 0},        {"-d0", 1, 0, 0},
      {"-d7", 7, 0, 0},      {"-dx", 1, 0, 0},       {"-l3 -x", 0, 3, 1},
      {"-LS12 -d2", 2, 0, 0}, {"-d9 -d2 -l", 9, 1, 0}, {"-D5 -L5", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    open_with(c.arguments);
    EXPECT_EQ(g_task.console_level, c.console_level);
    EXPECT_EQ(g_task.file_level, c.file_level);
    EXPECT_EQ(g_task.exact_level, c.exact);
    // Comes after the checks, since close_log sets file_level back to 0.
    close_log();
  }
}

TEST_F(DebugLogTest, LogFileUnderApplicationDirectoryWithEveryLevelCreated) {
  open_with("-l");
  ASSERT_NE(g_task.log_file, nullptr);
  EXPECT_EQ(std::string(g_task.log_path), dir_.string() + "/n/d/u/log/TAGRELAY.log");
  for (const char* level : {"n", "n/d", "n/d/u", "n/d/u/log"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / level)) << level;
  }
}

TEST_F(DebugLogTest, EmptyApplicationDirectoryIsTheWorkingDirectory) {
  // As the catalogue takes it: the levels are made below the working directory, never at the
  // root of the file system.
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  g_task.kernel.app_dir[0] = '\0';
  open_with("-l");
  ASSERT_NE(g_task.log_file, nullptr);
  EXPECT_STREQ(g_task.log_path, "./n/d/u/log/TAGRELAY.log");
  debug_log("in the working directory", 1);
  close_log();
  // dir_ is a relative path, so the working directory must be restored before the file is looked
  // up through it.
  fs::current_path(saved);
  std::ifstream in(dir_ / "n/d/u/log/TAGRELAY.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("in the working directory\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, StatusLinesReachTheConsoleByItsLevel) {
  // A status post is logged at level 1: any console level shows it, unless -x asks for exactly
  // another level.
  const struct {
    const char* arguments;
    bool shown;
  } cases[] = {{"-d1", true}, {"-d2", true}, {"-d9", true}, {"-d1 -x", true},
               {"-d2 -x", false}, {"", false}};
  // The same folder is given to the registration, so the log options of each case work under the
  // test's own directory.
  mvk_set_task_info(TASK_NAME, {status_tag, message_tag, dir_.string(), "bin", ""});
  register_as_task();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    open_with(c.arguments);
    // Console lines add up over the cases, so each case is judged by the difference.
    const std::size_t before = console_texts().size();
    post_status("RUN", STATUS_RUNNING);
    EXPECT_EQ(console_texts().size() - before, c.shown ? 1u : 0u);
    EXPECT_EQ(message(), "RUN") << "the message tag gets it whatever the console shows";
  }
}

TEST_F(DebugLogTest, FormatThatDoesNotFitTheArgumentsIsShownAsTheKey) {
  open_with("-d");
  // Used as a format, this text would take the integers for string pointers, and its "%n" would
  // write to memory. The signature check turns it down, and the line shows the key followed by the
  // six arguments.
  load_catalogue_lines("DBG_READ | Read %s %s %s %s %s %s %n\n");
  EXPECT_EQ(debug_log("DBG_READ", 1, "ST1", 2, 0, 1, 0, 16), 0);
  EXPECT_EQ(debug_log("%d and %s", 1, 7, "x"), 0);  // a literal format that fits
  EXPECT_EQ(debug_log("%s and %s", 1, 7, "x"), 0);  // one that does not
  EXPECT_EQ(console_texts(), (std::vector<std::string>{"DBG_READ ST1 2 0 1 0 16", "7 and x",
                                                       "%s and %s 7 x"}));
}

TEST_F(DebugLogTest, ExistingLogFileIsEmptied) {
  fs::create_directories(dir_ / "n/d/u/log");
  std::ofstream(dir_ / "n/d/u/log/TAGRELAY.log") << "old content\n";
  open_with("-l");
  EXPECT_EQ(log_file_text(), "");
}

// open_log makes only the levels below the application directory and ignores whether that worked;
// the failed open is what shows it. The file level is set after a successful open, so it stays 0.
TEST_F(DebugLogTest, MissingApplicationDirectoryIsNotCreated) {
  std::snprintf(g_task.kernel.app_dir, sizeof g_task.kernel.app_dir, "%s/absent", dir_.string().c_str());
  open_with("-l2");
  EXPECT_EQ(g_task.log_file, nullptr);
  EXPECT_EQ(g_task.file_level, 0);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(DebugLogTest, FileLinesEndInCarriageReturnLineFeedAndFollowTheLevel) {
  // -l3 -x: only level 3 reaches the file; -l3 alone: levels 1 to 3.
  open_with("-l3 -x");
  for (int level = 1; level <= 4; ++level) debug_log("level %d", level, level);
  const std::string exact = log_file_text();
  EXPECT_EQ(exact.find("level 1"), std::string::npos);
  EXPECT_NE(exact.find("level 3\r\n"), std::string::npos);
  EXPECT_EQ(exact.find("level 4"), std::string::npos);

  // Opening empties the file, so the second text holds nothing from the "-x" round.
  open_with("-l3");
  for (int level = 1; level <= 4; ++level) debug_log("level %d", level, level);
  const std::string upto = log_file_text();
  for (const char* line : {"level 1\r\n", "level 2\r\n", "level 3\r\n"}) {
    EXPECT_NE(upto.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(upto.find("level 4"), std::string::npos);
}

TEST_F(DebugLogTest, ConsoleLineIsDatedAndFormatKeyStandsForItself) {
  open_with("-d");
  EXPECT_EQ(debug_log("START of %s: %s Version %d.%d", 1, "TAGRELAY", "Signalbridge", 1, 0), 0);
  const std::string line = console();
  // MM/DD/YY HH:MM:SS text\n
  ASSERT_GE(line.size(), 18u);
  EXPECT_EQ(line[2], '/');
  EXPECT_EQ(line[5], '/');
  EXPECT_EQ(line[8], ' ');
  EXPECT_EQ(line[11], ':');
  EXPECT_EQ(line[14], ':');
  // The text starts at 18: 8 characters of date, a blank, 8 of time, a blank. A console line ends
  // in a bare "\n", unlike a file line.
  EXPECT_EQ(line.substr(18), "START of TAGRELAY: Signalbridge Version 1.0\n");
}

TEST_F(DebugLogTest, NothingWrittenWhenNoOutputAdmitsTheLevelOrNotRegistered) {
  open_with("-d2");
  EXPECT_EQ(debug_log("deep", 3), -1);
  // Level 1 would pass under "-d2", so this refusal comes from the missing registration alone.
  g_task.task_id = -1;
  EXPECT_EQ(debug_log("shallow", 1), -1);
  EXPECT_EQ(console(), "");
}

TEST_F(DebugLogTest, LongTextIsCutAt799Characters) {
  open_with("-d");
  // The cut applies to the text before the date and time are put in front, so the whole line is
  // longer than LOG_TEXT_MAX.
  const std::string long_text(2000, 'x');
  debug_log("%s", 1, long_text.c_str());
  EXPECT_EQ(console_texts().at(0), std::string(LOG_TEXT_MAX, 'x'));
}

// The full path comes to 63 + 32 + 8 + 16 + 4 + 13 = 136 characters, where the field holds 127.
// open_log returns before it makes any directory, and log_path keeps the first 127 characters.
TEST_F(DebugLogTest, OverlongLogPathIsNotOpened) {
  std::snprintf(g_task.kernel.mvname, sizeof g_task.kernel.mvname, "%s", std::string(31, 'n').c_str());
  std::snprintf(g_task.kernel.mvdomain, sizeof g_task.kernel.mvdomain, "ddddddd");
  std::snprintf(g_task.kernel.mvuser, sizeof g_task.kernel.mvuser, "%s", std::string(15, 'u').c_str());
  // The longest application directory the field holds: 63 characters.
  const std::string app = dir_.string() + "/" + std::string(62 - dir_.string().size(), 'a');
  std::snprintf(g_task.kernel.app_dir, sizeof g_task.kernel.app_dir, "%s", app.c_str());
  ASSERT_EQ(std::strlen(g_task.kernel.app_dir), 63u);
  open_with("-l");
  EXPECT_EQ(g_task.log_file, nullptr);
  EXPECT_EQ(g_task.file_level, 0);
  EXPECT_EQ(std::strlen(g_task.log_path), sizeof g_task.log_path - 1);
}

TEST_F(DebugLogTest, FailedFileWriteEndsFileOutputForGood) {
  // Put straight into the context without open_log, so that the open succeeds and the failure
  // comes from the write itself.
  g_task.log_file = sb::testing::open_unwritable_stream();
  ASSERT_NE(g_task.log_file, nullptr);
  g_task.file_level = 9;
  EXPECT_EQ(debug_log("lost", 1), -1);
  EXPECT_EQ(g_task.log_file, nullptr);
  EXPECT_EQ(g_task.file_level, 0);
  // Fails for another reason than the first call: with the file closed and its level 0, no output
  // is left to admit the line.
  EXPECT_EQ(debug_log("later", 1), -1);
}

// "+LOG=" is read beside the other options and none of them is mistaken for another: it holds
// no "-d", "-l", "-x" or "-LS".
TEST_F(DebugLogTest, RotationOptionIsReadBesideTheOthers) {
  const LogRotation defaults = LOG_ROTATION_DEFAULT;
  struct Case {
    const char* arguments;
    int result;
    uint64_t size;
    int files;
    int console_level;
    int file_level;
  };
  // A size of 0 skips the 1 KiB minimum, while 1023 falls below it. "+LOG 1M" and "+LOGSIZE=1M"
  // fail because "=" must follow "+LOG" directly. The 14-digit number is refused while its digits
  // are read, once past 2^40, so the shift for "M" cannot overflow.
  const Case cases[] = {
      {"", 0, defaults.size, defaults.files, 0, 0},
      {"-l2 +LOG=2M,3", 0, 2u << 20, 3, 0, 2},
      {"+LOG=64K", 0, 64u << 10, 5, 0, 0},
      {"+LOG=64k,99 -d3", 0, 64u << 10, 99, 3, 0},
      {"+LOG=4096,1", 0, 4096, 1, 0, 0},
      {"-LS2 +LOG=0", 0, 0, 5, 0, 0},
      {"+LOG=1023", -1, defaults.size, defaults.files, 0, 0},  // below 1 KiB
      {"+LOG=1M,0", -1, defaults.size, defaults.files, 0, 0},
      {"+LOG=1M,100", -1, defaults.size, defaults.files, 0, 0},
      {"+LOG=1X", -1, defaults.size, defaults.files, 0, 0},
      {"+LOG=", -1, defaults.size, defaults.files, 0, 0},
      {"+LOG 1M", -1, defaults.size, defaults.files, 0, 0},
      {"+LOGSIZE=1M", -1, defaults.size, defaults.files, 0, 0},
      {"+LOG=99999999999999M", -1, defaults.size, defaults.files, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Starts as zeros, so the defaults expected after a refused option prove that
    // parse_log_rotation wrote them.
    LogRotation rotation{};
    EXPECT_EQ(parse_log_rotation(c.arguments, &rotation), c.result);
    EXPECT_EQ(rotation.size, c.size);
    EXPECT_EQ(rotation.files, c.files);
    open_with(c.arguments);
    EXPECT_EQ(log_rotation().size, c.size);
    EXPECT_EQ(g_task.console_level, c.console_level);
    EXPECT_EQ(g_task.file_level, c.file_level);
    EXPECT_EQ(g_task.exact_level, 0);
    close_log();
  }
}

TEST_F(DebugLogTest, OptionThatCannotBeReadIsSaidInTheLog) {
  // The number ends at 12, and "Q" is neither a unit, a comma nor the end of the option. The
  // report quotes the option up to the next blank, at most 40 characters of it.
  open_with("-l +LOG=12Q,3");
  EXPECT_NE(log_file_text().find("Log option +LOG=12Q,3 not understood: the log file rotates at "
                                 "10485760 bytes, 5 files kept\r\n"),
            std::string::npos);
}

// The lines of the log and its older files, oldest first.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Text after the last "\r\n" is left out, so a half-written line does not count. Each line must
  // have its 18-character date and time, or the cut below goes wrong.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at + 18, end - at - 18));  // after "MM/DD/YY HH:MM:SS "
  }
  return lines;
}

TEST_F(DebugLogTest, LogFileRotatesBySizeAndKeepsItsNumberOfFiles) {
  const struct {
    const char* arguments;
    int files;
  } cases[] = {{"-l +LOG=1K,3", 3}, {"-l +LOG=1K,1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    open_with(c.arguments);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(debug_log("line %03d of the log", 1, i), 0);
    close_log();
    std::string all;
    // The highest number is the oldest file, so counting down joins the lines in the order they
    // were written.
    for (int n = c.files - 1; n >= 0; --n) {
      const std::string name = n == 0 ? "TAGRELAY.log" : "TAGRELAY.log." + std::to_string(n);
      ASSERT_TRUE(fs::exists(log_dir() / name)) << name;
      EXPECT_LE(fs::file_size(log_dir() / name), 1024u) << name;
      if (n > 0) {
        // A file is moved aside only when the next line does not fit, so it is short of the limit
        // by less than one 39-byte line.
        EXPECT_GT(fs::file_size(log_dir() / name), 1024u - 40) << name << " was full";
      }
      all += file_text(name);
    }
    EXPECT_FALSE(fs::exists(log_dir() / ("TAGRELAY.log." + std::to_string(c.files))))
        << "the oldest beyond the count is dropped";
    const std::vector<std::string> lines = lines_of(all);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "line 199 of the log");
    const int first = std::stoi(lines.front().substr(5, 3));
    EXPECT_GT(first, 0) << "the oldest lines are gone";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "line %03d of the log", first + static_cast<int>(i));
      ASSERT_EQ(lines[i], expected) << "no line lost or repeated across the files";
    }
    // The next case keeps one file and expects no TAGRELAY.log.1, which this case would otherwise
    // leave behind.
    fs::remove_all(log_dir());
  }
}

// Size 0 has to be treated apart: taken as a limit, it would rotate before each line after the
// first.
TEST_F(DebugLogTest, NoRotationWithSizeZero) {
  open_with("-l +LOG=0");
  for (int i = 0; i < 200; ++i) debug_log("line %03d of the log", 1, i);
  EXPECT_EQ(lines_of(log_file_text()).size(), 200u);
  EXPECT_FALSE(fs::exists(log_dir() / "TAGRELAY.log.1"));
}

// A name that cannot be moved: said once, the log grows on in its file, and once the name is
// free the next try rotates and says so.
TEST_F(DebugLogTest, RotationThatFailsIsSaidOnceAndTheLogGoesOn) {
  load_catalogue_lines("DBG_LOGROTATE | cannot rotate %s: %s\nDBG_LOGROTATE_OK | rotates again %s\n");
  open_with("-l +LOG=1K,2");
  // Made after open_with, which creates the log folder. A directory that holds something can be
  // neither removed as the oldest file nor replaced by a rename, so each rotation fails.
  fs::create_directories(log_dir() / "TAGRELAY.log.1");  // not a file, and not empty
  std::ofstream(log_dir() / "TAGRELAY.log.1" / "keep") << "x";
  // Rotation is tried again each time the file has grown by 128 bytes, an eighth of 1K, so several
  // tries fail in this loop; the failing flag keeps all but the first out of the log.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(debug_log("line %03d of the log", 1, i), 0);
  const std::string failing = file_text("TAGRELAY.log");  // flushed line by line
  std::size_t said = 0;
  for (std::size_t at = 0; (at = failing.find("cannot rotate", at)) != std::string::npos; ++at) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << failing;
  // The name that could not be moved, as the log file's path gives it: the older file that is
  // in the way, or (where a rename does not replace, as on Windows) the log file itself.
  const std::size_t cannot = failing.find("cannot rotate ");
  ASSERT_NE(cannot, std::string::npos);
  EXPECT_NE(failing.find("TAGRELAY.log", cannot), std::string::npos) << failing;
  EXPECT_NE(failing.find("line 000 of the log\r\n"), std::string::npos);
  EXPECT_NE(failing.find("line 099 of the log\r\n"), std::string::npos) << "the log went on";
  // 100 lines of 39 bytes make 3900, well past the 1K limit: after a failed rotation the file is
  // opened to append, so nothing written before is lost.
  EXPECT_GT(failing.size(), 2048u);

  fs::remove_all(log_dir() / "TAGRELAY.log.1");
  // The next try is at most 128 bytes of growth away, about four lines, so 20 lines are enough to
  // reach it. What follows the rotation, the "rotates again" line included, stays under 1K, so no
  // second rotation moves that line out of the current file.
  for (int i = 100; i < 120; ++i) EXPECT_EQ(debug_log("line %03d of the log", 1, i), 0);
  ASSERT_TRUE(fs::is_regular_file(log_dir() / "TAGRELAY.log.1"));
  const std::string after = log_file_text();
  EXPECT_NE(after.find("rotates again"), std::string::npos) << after;
  EXPECT_NE(after.find("line 119 of the log\r\n"), std::string::npos);
  EXPECT_LE(fs::file_size(log_dir() / "TAGRELAY.log"), 1024u);
}

}  // namespace
}  // namespace sb
