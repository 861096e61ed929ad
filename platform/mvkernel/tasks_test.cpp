/*
 * Checks a task's life in the kernel: registering under a name, fetching start-up information,
 * polling for a stop, reading the last failure code and exiting, and also the copying of
 * environment variables. Start-up information and stop requests go by name, while failure codes
 * and change flags belong to one id, and several tests register a name twice to tell the two
 * apart. The kernel is global, so it is reset around each test, which also makes ids start at 0
 * again. A failure code has to be read before the next failure of the same id replaces it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mvkernel/kernel_test_support.h"
#include "platform/testing/scoped_env.h"

namespace sb::testing {
namespace {

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override { mvk_reset(); }
  void TearDown() override { mvk_reset(); }
  // Only the name matters to these tests; the other arguments are fillers. Ids are handed out in
  // call order, so adding a call shifts those that follow.
  static int16_t reg(const char* name) { return MV_REGISTER(name, "title", "n", "d", "u"); }
};

TEST_F(Tasks, IdsCountFromZeroAndAreNeverReused) {
  mvk_refuse_task("REFUSED");
  EXPECT_EQ(reg("A"), 0);
  // The refusal comes before an id is drawn, so no number is lost and B still gets 1.
  EXPECT_EQ(reg("REFUSED"), -1);
  EXPECT_EQ(reg("B"), 1);
  EXPECT_EQ(reg("A"), 2) << "the same name again gets a new id";
  // With two registrations of A alive, the lookup by name gives the newer one.
  EXPECT_EQ(mvk_task_id("A"), 2);
  EXPECT_EQ(mvk_task_id("REFUSED"), -1);
  EXPECT_EQ(MV_EXIT(1), 0);
  EXPECT_EQ(mvk_task_id("B"), -1);
  // Id 1 is free after the exit, but the counter only moves forward, so C gets 3.
  EXPECT_EQ(reg("C"), 3);
  EXPECT_EQ(reg(""), -1);
  EXPECT_EQ(MV_REGISTER(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  mvk_reset();
  EXPECT_EQ(reg("A"), 0);
}

TEST_F(Tasks, TaskInfoFillsTheBlockCutAtEachField) {
  TagRef status = define_tag("STATUS", TAG_ANALOG);
  TagRef message = define_tag("MESSAGE", TAG_MESSAGE, 1, 160);
  // The information is stored under the name, so it can be set before the task registers.
  mvk_set_task_info("TAGRELAY",
                    MvkTaskInfo{status, message, std::string(100, 'a'), "C:\\bin", "-d2 -LS12"});
  int16_t id = reg("TAGRELAY");
  KernelBlock block;
  // The fill byte shows afterwards which parts of the block the call wrote and which it left.
  std::memset(&block, 0x42, sizeof block);
  ASSERT_EQ(MV_GET_TASK_INFO(id, &block), 0);
  EXPECT_EQ(block.first_tag.table, TAGREF_UNSET);
  EXPECT_EQ(block.status_tag, status);
  EXPECT_EQ(block.message_tag, message);
  // The field is 64 bytes: 100 characters are cut to 63 to leave room for the terminator.
  EXPECT_EQ(std::string(block.app_dir), std::string(63, 'a'));
  EXPECT_STREQ(block.bin_dir, "C:\\bin");
  EXPECT_EQ(block.bin_dir[63], 0) << "rest of the field zeroed";
  EXPECT_STREQ(block.arguments, "-d2 -LS12");
  EXPECT_EQ(static_cast<unsigned char>(block.mvname[0]), 0x42) << "left for the task";
  EXPECT_EQ(static_cast<unsigned char>(block.title[79]), 0x42);
}

TEST_F(Tasks, TaskInfoFailsWithoutInformationForTheName) {
  int16_t id = reg("OTHER");
  KernelBlock block{};
  EXPECT_LT(MV_GET_TASK_INFO(id, &block), 0);
  EXPECT_EQ(MV_GET_ERRNO(id), MV_E_NO_INFO);
  // The null block is checked before the name is looked up, so the code is the argument one
  // although this task has no information either.
  EXPECT_LT(MV_GET_TASK_INFO(id, nullptr), 0);
  EXPECT_EQ(MV_GET_ERRNO(id), MV_E_ARGUMENT);
  EXPECT_LT(MV_GET_TASK_INFO(55, &block), 0);
  EXPECT_EQ(MV_GET_ERRNO(55), MV_E_TASK);
}

TEST_F(Tasks, StopRequestHoldsForTheNameOnly) {
  int16_t a = reg("A");
  int16_t b = reg("B");
  EXPECT_EQ(MV_TEST_TERM(a), 0);
  mvk_request_stop("A");
  EXPECT_EQ(MV_TEST_TERM(a), 1);
  EXPECT_EQ(MV_TEST_TERM(b), 0);
  // The request is held by name and not used up by being reported, so a task that registers as A
  // afterwards is told to stop at once.
  EXPECT_EQ(MV_TEST_TERM(reg("A")), 1) << "a later registration of the name";
  // A caller has to tell three results apart: 1 for stop, 0 for carry on and -1 for an id that is
  // not registered.
  EXPECT_EQ(MV_TEST_TERM(77), -1);
}

TEST_F(Tasks, FailureCodesArePerTaskAndSurviveSuccess) {
  int16_t a = reg("A");
  int16_t b = reg("B");
  TagRef tag = define_tag("T", TAG_ANALOG);
  int16_t word = 0;
  EXPECT_EQ(MV_GET_ERRNO(a), MV_E_NONE);
  // T is the only analog tag, at index 0, so index 9 is no tag.
  TagRef bad{TAG_ANALOG, 9};
  EXPECT_EQ(MV_READ(a, &bad, 1, &word), -1);
  EXPECT_EQ(MV_GET_ERRNO(a), MV_E_TAG);
  EXPECT_EQ(MV_GET_ERRNO(b), MV_E_NONE);
  EXPECT_EQ(MV_READ(a, &tag, 1, &word), 0);
  EXPECT_EQ(MV_GET_ERRNO(a), MV_E_TAG) << "a success does not clear the code";
}

TEST_F(Tasks, ExitUnregistersAndDropsTheTasksFlags) {
  int16_t a = reg("A");
  TagRef tag = define_tag("T", TAG_ANALOG);
  ASSERT_EQ(MV_SET_CHG(a, &tag, 1), 0);
  ASSERT_EQ(MV_EXIT(a), 0);
  // The first exit removed the id, so a second one fails like a call on any unknown id.
  EXPECT_EQ(MV_EXIT(a), -1);
  EXPECT_EQ(MV_GET_ERRNO(a), MV_E_TASK);
  EXPECT_EQ(take_change(a, tag), -1);
  int16_t again = reg("A");
  // The new registration has its own id and is stamped with the current change sequence, so
  // changes from before it do not count as pending.
  EXPECT_EQ(take_change(again, tag), 0) << "a new registration starts without changes";
}

// Every operation of a task id refuses an id that is not registered.
TEST_F(Tasks, UnregisteredIdsFailEveryOperation) {
  // The tags and buffers are valid, so the id is the only thing left to refuse.
  TagRef tag = define_tag("T", TAG_ANALOG);
  TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  int16_t word = 0;
  int32_t position = 0;
  TaskValue value{};
  uint32_t n = 0;
  KernelBlock block{};
  MailboxEnvelope env{};
  const int16_t id = 12;
  // The calls run while this table is being built; the loop below only looks at their results. The
  // wait must return here too and not block.
  const struct {
    const char* operation;
    int result;
  } cases[] = {
      {"MV_GET_TASK_INFO", MV_GET_TASK_INFO(id, &block)},
      {"MV_TEST_TERM", MV_TEST_TERM(id)},
      {"MV_EXIT", MV_EXIT(id)},
      {"MV_CHG_WAIT", MV_CHG_WAIT(id, &tag, 1, &position, &value)},
      {"MV_CHREAD", MV_CHREAD(id, &tag, 1, &position, &value)},
      {"MV_WAKE_CODE", MV_WAKE_CODE(id)},
      {"MV_READ", MV_READ(id, &tag, 1, &word)},
      {"MV_WRITE", MV_WRITE(id, &tag, 1, &word)},
      {"MV_F_WRITE", MV_F_WRITE(id, &tag, 1, &word)},
      {"MV_SET_CHG", MV_SET_CHG(id, &tag, 1)},
      {"MV_CLEAR_CHG", MV_CLEAR_CHG(id, &tag, 1)},
      {"MV_COUNT_MBX", MV_COUNT_MBX(id, mbx, &n)},
      {"MV_QUERY_MBX", MV_QUERY_MBX(id, mbx, &env, 0, 1, &n)},
      {"MV_READ_MBX", MV_READ_MBX(id, id, mbx, &env, 0)},
      {"MV_WRITE_MBX", MV_WRITE_MBX(id, id, mbx, &env)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -1) << c.operation;
  EXPECT_EQ(MV_GET_ERRNO(id), MV_E_TASK);
  // The refused mailbox write must not have queued its message.
  EXPECT_EQ(mvk_mailbox_messages(mbx).size(), 0u);
}

TEST_F(Tasks, GetenvCopiesTheProcessEnvironmentCut) {
  sb::testing::set_env("SB_KERNEL_TEST_VAR", "abcdef");
  sb::testing::unset_env("SB_KERNEL_TEST_UNSET");
  const struct {
    const char* name;
    int size;
    int result;
    // Size counts the terminator: 7 just holds "abcdef", 4 keeps "abc" and 1 keeps nothing but
    // still succeeds. For an unset variable the call fails, yet the buffer is emptied, because the
    // terminator is written before the lookup.
    const char* text;  // the buffer afterwards
  } cases[] = {
      {"SB_KERNEL_TEST_VAR", 16, 0, "abcdef"}, {"SB_KERNEL_TEST_VAR", 7, 0, "abcdef"},
      {"SB_KERNEL_TEST_VAR", 4, 0, "abc"},     {"SB_KERNEL_TEST_VAR", 1, 0, ""},
      {"SB_KERNEL_TEST_UNSET", 8, -1, ""},
  };
  for (const auto& c : cases) {
    // One byte more than the largest size in the table, so that buffer[c.size] is still inside the
    // array.
    char buffer[17];
    std::memset(buffer, 0x42, sizeof buffer);
    EXPECT_EQ(MV_GETENV(c.name, buffer, c.size), c.result) << c.name << " size " << c.size;
    EXPECT_STREQ(buffer, c.text) << c.name << " size " << c.size;
    EXPECT_EQ(buffer[c.size], 0x42) << "wrote past the size";
  }
  char buffer[4] = {'x', 'x', 'x', 0};
  EXPECT_EQ(MV_GETENV("SB_KERNEL_TEST_VAR", buffer, 0), -1);
  // A size of 0 is refused before the first byte is cleared.
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(MV_GETENV("SB_KERNEL_TEST_VAR", nullptr, 4), -1);
  sb::testing::unset_env("SB_KERNEL_TEST_VAR");
}

// Every failure the stand-in makes of its own gives a code that the task does not interpret:
// a change wait failing with 1 would end the task as if stopped.
TEST_F(Tasks, OwnFailureCodesAvoidTheNumbersTheTaskInterprets) {
  const int interpreted[] = {1, 2, 10, 11, 16, 27, 34, 69};
  TagRef tag = define_tag("T", TAG_ANALOG);
  int16_t id = reg("A");
  int32_t position = 0;
  TaskValue value{};
  const TagRef no_tag{TAG_ANALOG, 9};
  KernelBlock block{};
  const struct {
    const char* what;
    int result;
    // The id whose code is read back. It is 55 in the first row because a failure on an unknown id
    // is recorded under that id.
    int16_t asked;
  } failures[] = {
      {"unknown id", MV_CHG_WAIT(55, &tag, 1, &position, &value), 55},
      {"null position", MV_CHG_WAIT(id, &tag, 1, nullptr, &value), id},
      {"no tag", MV_CHG_WAIT(id, &no_tag, 1, &position, &value), id},
      {"no start-up information", MV_GET_TASK_INFO(id, &block), id},
  };
  for (const auto& row : failures) {
    EXPECT_EQ(row.result, -1) << row.what;
    const int code = MV_GET_ERRNO(row.asked);
    for (int meaning : interpreted) EXPECT_NE(code, meaning) << row.what;
    EXPECT_FALSE(code >= 50 && code <= 63) << row.what << ": an exchange error number";
  }
  ASSERT_EQ(MV_EXIT(id), 0);
  // The arguments are valid, so only the exit can make this wait fail, and it has to return
  // instead of blocking.
  EXPECT_EQ(MV_CHG_WAIT(id, &tag, 1, &position, &value), -1);
  EXPECT_EQ(MV_GET_ERRNO(id), MV_E_TASK) << "a wait after the exit";
}

}  // namespace
}  // namespace sb::testing
