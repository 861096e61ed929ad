/*
 * Checks how registration turns the environment, the kernel's start-up information and the
 * argument text into the task context. The two option parsers are tested alone, from tables of
 * texts; the fixture's tests go through registration against the harness's kernel, then read
 * g_task and the console. The context and the environment belong to the whole process, so a test
 * that registers a second time resets the context and writes the task name again, and variables
 * given a value are unset at the end.
 */
#include "task/registration.h"

#include <cstdlib>
#include <cstring>

#include "runtime/debug_log.h"
#include "task/task_harness.h"

namespace sb {
namespace {

using testing::TaskHarness;

TEST(ParseLsNumber, ReadsTheNumberAfterTheFirstOccurrence) {
  struct Case {
    const char* arguments;
    int32_t number;
  };
  // Spaces are skipped before the sign, and the search is case-sensitive, so "-ls4" gives 0. Too
  // many digits hold the value at 2147483648, one above INT32_MAX: negated it is exactly
  // INT32_MIN, while without a sign it is cut to INT32_MAX.
  const Case cases[] = {
      {"-LS12 -d2", 12},  {"-d1", 0},        {"-LS", 0},          {"-LS  -7", -7},
      {"-LS+3", 3},       {"-LSx", 0},       {"-LS5 -LS9", 5},    {"-ls4", 0},
      {"-LS99999999999", INT32_MAX},         {"-LS-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ls_number(c.arguments), c.number) << c.arguments;
  }
}

TEST(ParseReplyTimeout, SecondsAfterTheFirstOccurrenceDefaultTen) {
  struct Case {
    const char* arguments;
    uint32_t ms;
  };
  // Whole seconds build up in milliseconds, so "-T30" goes 3000, then 30000. Fraction digits add
  // 100, 10 and 1 ms each, and further ones are dropped: "-T1.2345" is 1000 + 200 + 30 + 4 = 1234.
  // "-T0" really gives 0, unlike "-T" without digits, which gives the default.
  const Case cases[] = {
      {"", 10000},        {"-d1 -LS3", 10000}, {"-T5", 5000},      {"-T0", 0},
      {"-T0.25", 250},    {"-T2.5 -d1", 2500}, {"-T1.2345", 1234}, {"-T", 10000},
      {"-Tx", 10000},     {"-t5", 10000},      {"-T3 -T9", 3000},  {"-LS2 -T30", 30000},
      {"-T99999999", REPLY_TIMEOUT_MAX_MS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_reply_timeout_ms(c.arguments), c.ms) << c.arguments;
  }
}

class RegistrationTest : public TaskHarness {
 protected:
  // register_task reads these three but does not set them: name and title go to MV_REGISTER, and
  // the banner prints all three.
  void SetUp() override {
    TaskHarness::SetUp();
    std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
    std::snprintf(g_task.kernel.title, sizeof g_task.kernel.title, "%s", TASK_TITLE);
    g_task.version = TASK_VERSION;
  }
};

TEST_F(RegistrationTest, FillsTheContextFromKernelAndEnvironment) {
  sb::testing::set_env("MVNAME", "plant");
  sb::testing::set_env("MVDOMAIN", "averylongdomain");  // 8-byte field: cut to 7 characters
  // read_environment_text empties the field before and after a failed read, so an unset variable
  // leaves "" and no old text.
  sb::testing::unset_env("MVUSER");
  set_arguments("-LS12 -d2");
  ASSERT_EQ(register_task(), REGISTER_OK);
  EXPECT_GE(g_task.task_id, 0);
  EXPECT_EQ(g_task.ls_number, 12);
  EXPECT_EQ(g_task.console_level, 2);
  EXPECT_EQ(g_task.kernel.status_tag, status_tag);
  EXPECT_EQ(g_task.kernel.message_tag, message_tag);
  EXPECT_STREQ(g_task.kernel.mvname, "plant");
  EXPECT_STREQ(g_task.kernel.mvdomain, "averylo");
  EXPECT_STREQ(g_task.kernel.mvuser, "");
  EXPECT_STREQ(g_task.kernel.app_dir, "app");
  sb::testing::unset_env("MVNAME");
  sb::testing::unset_env("MVDOMAIN");
}

// The reply timeout's "-T" is taken for none of the other options, and they not for it.
TEST_F(RegistrationTest, TheTimeoutOptionAndTheOthersDoNotMistakeEachOther) {
  const struct {
    const char* arguments;
    uint32_t timeout_ms;
    int32_t ls;
    int console, file, exact;
  } cases[] = {
      {"-T7", 7000, 0, 0, 0, 0},
      {"-T0 -d3 -LS4", 0, 4, 3, 0, 0},
      {"-d2 -x -T1.5", 1500, 0, 2, 0, 1},
      {"-LS6", 10000, 6, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Each row registers afresh. The name has to follow the reset, because register_task passes it
    // to MV_REGISTER.
    reset_task_state();
    std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
    set_arguments(c.arguments);
    ASSERT_EQ(register_task(), REGISTER_OK);
    EXPECT_EQ(g_task.reply_timeout_ms, c.timeout_ms);
    EXPECT_EQ(g_task.ls_number, c.ls);
    EXPECT_EQ(g_task.console_level, c.console);
    EXPECT_EQ(g_task.file_level, c.file);
    EXPECT_EQ(g_task.exact_level, c.exact);
  }
}

TEST_F(RegistrationTest, TimeZoneDefaultsToGmtButIsNotChanged) {
  sb::testing::unset_env("TZ");
  ASSERT_EQ(register_task(), REGISTER_OK);
  EXPECT_STREQ(std::getenv("TZ"), "GMT0");

  // The exit comes before the reset, since the task id it needs is kept in the context.
  MV_EXIT(g_task.task_id);
  reset_task_context();
  std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
  // settle_time_zone only supplies a default, so a TZ that is already set must come through
  // registration as it was.
  sb::testing::set_env("TZ", "CET-1");
  ASSERT_EQ(register_task(), REGISTER_OK);
  EXPECT_STREQ(std::getenv("TZ"), "CET-1");
  sb::testing::unset_env("TZ");
}

TEST_F(RegistrationTest, RefusedOrWithoutStartupInformation) {
  mvk_refuse_task(TASK_NAME);
  EXPECT_EQ(register_task(), REGISTER_REFUSED);
  EXPECT_LT(g_task.task_id, 0);
  EXPECT_EQ(console(), "");

  // After this reset the kernel no longer refuses the task but has no start-up information either:
  // MV_REGISTER gives an id and MV_GET_TASK_INFO is the call that fails.
  mvk_reset();
  reset_task_context();
  std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
  EXPECT_EQ(register_task(), REGISTER_NO_INFO);
  EXPECT_GE(mvk_task_id(TASK_NAME), 0);  // stays registered
  EXPECT_EQ(console(), "");              // no banner
}

TEST_F(RegistrationTest, BannerShowsStartLineAndDirectories) {
  sb::testing::set_env("MVDOMAIN", "dom");
  ASSERT_EQ(register_task(), REGISTER_OK);
  const std::string out = console();
  EXPECT_EQ(out.rfind("\n", 0), 0u) << "starts with an empty line";
  const std::vector<std::string> texts = console_texts();
  // Each of the banner's two debug_log calls counts as one text, and the second shows only its
  // first line; the last directory lines are therefore looked up in the raw output.
  ASSERT_EQ(texts.size(), 2u);
  // The version holds the major number above the low byte and the minor number in it: 0x0100
  // prints as 1.0.
  EXPECT_EQ(texts[0], "START of TAGRELAY: Signalbridge Version 1.0");
  EXPECT_EQ(texts[1], "\r MVDOMAIN\t<dom>");
  EXPECT_NE(out.find(" MVAPP\t\t<app>\n MVBIN\t\t<bin>\n"), std::string::npos);
  sb::testing::unset_env("MVDOMAIN");
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

using testing::TaskHarness;

// A kernel may fill the start-up text fields to their last byte: they are terminated where
// they are taken, so that the log path, the banner and "-LS" stay within each field.
TEST_F(RegistrationTest, StartupTextsAreTerminatedWithinTheirFields) {
  register_as_task();
  KernelBlock& block = g_task.kernel;
  std::memset(block.app_dir, 'a', sizeof block.app_dir);
  std::memset(block.bin_dir, 'b', sizeof block.bin_dir);
  // Spaces instead of NULs keep the text unbroken from "-d1" to "-LS12" at the very end, so only
  // the terminator can end it.
  std::memset(block.arguments, ' ', sizeof block.arguments);
  std::memcpy(block.arguments, "-d1", 3);
  std::memcpy(block.arguments + sizeof block.arguments - 5, "-LS12", 5);  // its "2" is the last byte
  std::memset(block.mvname, '9', sizeof block.mvname);  // digits right behind the argument text
  std::memset(block.mvdomain, '\0', sizeof block.mvdomain);
  terminate_startup_texts(block);

  EXPECT_EQ(std::strlen(block.app_dir), sizeof block.app_dir - 1);
  EXPECT_EQ(std::strlen(block.bin_dir), sizeof block.bin_dir - 1);
  EXPECT_EQ(std::strlen(block.arguments), sizeof block.arguments - 1);
  // The terminator replaced the "2", which leaves "-LS1".
  EXPECT_EQ(parse_ls_number(block.arguments), 1);
  open_log();
  EXPECT_EQ(g_task.console_level, 1);
  print_banner();
  const std::string out = console();
  // 63 letters: the 64-byte field less its terminator.
  EXPECT_NE(out.find(" MVAPP\t\t<" + std::string(63, 'a') + ">\n MVBIN\t\t<" +
                     std::string(63, 'b') + ">\n"),
            std::string::npos);
}

TEST_F(RegistrationTest, StartupInformationGivesTheStatusTagsKind) {
  TagRef real_status;
  ASSERT_EQ(mvk_define_tag("REAL_STATUS", TAG_REAL, 1, &real_status), 0);
  mvk_set_task_info(TASK_NAME, {real_status, message_tag, "app", "bin", ""});
  register_as_task();
  EXPECT_EQ(g_task.status_kind, TAG_REAL);
  // A status tag the kernel does not know is no failure of the call: any negative kind is stored
  // as -1 and the result stays REGISTER_OK.
  mvk_set_task_info(TASK_NAME, {TagRef{9, 9}, message_tag, "app", "bin", ""});  // no tag
  ASSERT_EQ(take_startup_info(g_task), REGISTER_OK);
  EXPECT_EQ(g_task.status_kind, -1);
  mvk_reset();  // the task is no longer known
  EXPECT_EQ(take_startup_info(g_task), REGISTER_NO_INFO);
}

}  // namespace
}  // namespace sb
