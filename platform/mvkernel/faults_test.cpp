#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/mvkernel/kernel_test_support.h"

namespace sb::testing {
namespace {

class Faults : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    tag_ = define_tag("A", TAG_ANALOG);
    mbx_ = define_tag("MBX", MAILBOX_TABLE);
  }
  TagRef tag_{}, mbx_{};
};

TEST_F(Faults, FailNextFailsThatOperationNTimesAndChangesNothing) {
  mvk_fail_next("MV_WRITE", 2, 77);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(write_word(task_, tag_, 5), -1);
    EXPECT_EQ(MV_GET_ERRNO(task_), 77);
    EXPECT_EQ(stored_number(tag_), 0);
    EXPECT_EQ(take_change(peer_, tag_), 0) << "an injected failure marked a change";
  }
  EXPECT_EQ(write_word(task_, tag_, 5, true), 0) << "MV_F_WRITE is another operation";
  EXPECT_EQ(write_word(task_, tag_, 6), 0) << "the third call succeeds";
  EXPECT_EQ(stored_number(tag_), 6);
}

TEST_F(Faults, InjectedReadLeavesTheValuesUntouched) {
  mvk_fail_next("MV_READ", 1);
  unsigned char values[4];
  std::memset(values, 0x42, sizeof values);
  EXPECT_EQ(MV_READ(task_, &tag_, 1, values), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_INJECTED);
  for (unsigned char b : values) EXPECT_EQ(b, 0x42);
}

TEST_F(Faults, EachOperationGivesItsFailureResult) {
  int32_t position = 0;
  TaskValue value{};
  KernelBlock block{};
  uint32_t n = 0;
  int16_t kinds[1] = {42};
  char buffer[8] = "keep";
  MailboxEnvelope env{};
  ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, mbx_, &env), 0);
  ASSERT_EQ(MV_SET_CHG(task_, &tag_, 1), 0);

  mvk_fail_next("MV_REGISTER", 1, 5);
  EXPECT_EQ(MV_REGISTER("NEW", "", "", "", ""), -1);
  EXPECT_EQ(mvk_task_id("NEW"), -1);
  mvk_fail_next("MV_GET_TASK_INFO", 1, 5);
  EXPECT_LT(MV_GET_TASK_INFO(task_, &block), 0);
  EXPECT_EQ(MV_GET_ERRNO(task_), 5);
  mvk_fail_next("MV_TAG_TYPE", 1, 5);
  EXPECT_EQ(MV_TAG_TYPE(&tag_, 1, kinds, nullptr), -1);
  EXPECT_EQ(kinds[0], 42);
  mvk_fail_next("MV_GETENV", 1, 5);
  EXPECT_EQ(MV_GETENV("PATH", buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "keep");
  mvk_fail_next("MV_WAKE_CODE", 1, 5);
  EXPECT_EQ(MV_WAKE_CODE(task_), -1);
  mvk_fail_next("MV_EXIT", 1, 5);
  EXPECT_EQ(MV_EXIT(task_), -1);
  EXPECT_EQ(mvk_task_id("TASK"), task_) << "still registered";
  // A failed wait does not block and does not consume the pending change.
  mvk_fail_next("MV_CHG_WAIT", 1, 34);
  EXPECT_EQ(MV_CHG_WAIT(task_, &tag_, 1, &position, &value), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), 34);
  mvk_fail_next("MV_CHREAD", 1, 5);
  EXPECT_EQ(MV_CHREAD(task_, &tag_, 1, &position, &value), -1);
  EXPECT_EQ(take_change(task_, tag_), 1);
  mvk_fail_next("MV_READ_MBX", 1, 5);
  EXPECT_EQ(MV_READ_MBX(task_, task_, mbx_, &env, 0), -1);
  mvk_fail_next("MV_COUNT_MBX", 1, 5);
  EXPECT_EQ(MV_COUNT_MBX(task_, mbx_, &n), -1);
  EXPECT_EQ(mvk_mailbox_messages(mbx_).size(), 1u) << "the injected take removed the message";
}

TEST_F(Faults, FailNthCallCountsEveryOperationButGetErrno) {
  mvk_fail_nth_call(3, 88);
  EXPECT_EQ(write_word(task_, tag_, 1), 0);   // 1
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NONE);  // not counted
  EXPECT_EQ(read_word(peer_, tag_), 1);       // 2
  EXPECT_EQ(write_word(peer_, tag_, 2), -1);  // 3
  EXPECT_EQ(MV_GET_ERRNO(peer_), 88);
  EXPECT_EQ(write_word(peer_, tag_, 2), 0);  // 4: only the nth fails
  EXPECT_EQ(stored_number(tag_), 2);
}

// The walk over every call of a sequence: with mvk_calls() the sequence's length, failing call
// n for each n fails exactly that call.
TEST_F(Faults, WalkFailsEachCallOfASequenceInTurn) {
  auto sequence = [this](int* failed_at) {
    // Calls that do not depend on each other, so only the injected one fails.
    int16_t word = 3;
    uint32_t n = 0;
    MailboxEnvelope env{};
    const int results[] = {
        MV_WRITE(task_, &tag_, 1, &word),
        MV_READ(task_, &tag_, 1, &word),
        MV_QUERY_MBX(task_, mbx_, &env, 0, 1, &n),
        MV_COUNT_MBX(task_, mbx_, &n),
        MV_TEST_TERM(task_),
    };
    *failed_at = 0;
    for (int i = 0; i < 5; ++i) {
      if (results[i] == -1) *failed_at = *failed_at == 0 ? i + 1 : -1;  // -1: more than one
    }
    MV_GET_ERRNO(task_);
  };
  unsigned long before = mvk_calls();
  int failed_at = 0;
  sequence(&failed_at);
  ASSERT_EQ(failed_at, 0);
  const unsigned long length = mvk_calls() - before;
  ASSERT_EQ(length, 5u);
  for (unsigned long n = 1; n <= length; ++n) {
    mvk_fail_nth_call(n);
    sequence(&failed_at);
    EXPECT_EQ(failed_at, static_cast<int>(n));
  }
}

TEST_F(Faults, ResetAndZeroCancelThePlans) {
  mvk_fail_next("MV_READ", 5);
  mvk_fail_next("MV_READ", 0);
  mvk_fail_nth_call(1);
  mvk_fail_nth_call(0);
  EXPECT_EQ(read_word(task_, tag_), 0);
  mvk_fail_next("MV_READ", 5);
  mvk_fail_nth_call(2);
  mvk_reset();
  EXPECT_EQ(mvk_calls(), 0u);
  int16_t id = MV_REGISTER("TASK", "", "", "", "");
  TagRef tag = define_tag("A", TAG_ANALOG);
  EXPECT_EQ(read_word(id, tag), 0);
  EXPECT_EQ(read_word(id, tag), 0);
}

// A peer thread that keeps calling the kernel, as a simulated I/O server does, while the test
// aims faults at the task. Its calls count kernel-wide, never in the task's plans.
class BusyPeer {
 public:
  BusyPeer(int16_t peer, TagRef tag) : thread_([this, peer, tag] {
    while (!stop_) {
      int16_t word = 0;
      if (MV_READ(peer, &tag, 1, &word) != 0) failures_ += 1;
      calls_ += 1;
    }
  }) {
    while (calls_ < 10) std::this_thread::yield();  // busy before the test goes on
  }
  ~BusyPeer() {
    stop_ = true;
    thread_.join();
  }
  int failures() const { return failures_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0}, failures_{0};
  std::thread thread_;
};

TEST_F(Faults, PlansForATaskNameFailOnlyThatTasksCalls) {
  BusyPeer busy(peer_, tag_);
  mvk_fail_next_for("TASK", "MV_READ", 2, 45);
  mvk_fail_nth_call_for("TASK", 4, 46);  // counts this task's calls only: the 4th below
  const unsigned long before = mvk_calls_for("TASK");
  EXPECT_EQ(before, 1u) << "its MV_REGISTER";
  int16_t word = 0;
  EXPECT_EQ(MV_READ(task_, &tag_, 1, &word), -1);  // 1
  EXPECT_EQ(MV_GET_ERRNO(task_), 45);
  EXPECT_EQ(MV_READ(task_, &tag_, 1, &word), -1);  // 2
  EXPECT_EQ(MV_READ(task_, &tag_, 1, &word), 0);   // 3: the plan of two is used up
  EXPECT_EQ(write_word(task_, tag_, 7), -1);       // 4
  EXPECT_EQ(MV_GET_ERRNO(task_), 46);
  EXPECT_EQ(write_word(task_, tag_, 7), 0);  // 5
  EXPECT_EQ(mvk_calls_for("TASK") - before, 5u);
  EXPECT_GT(mvk_calls(), 6u) << "the peer's calls count kernel-wide";
  EXPECT_EQ(busy.failures(), 0) << "a peer call consumed the task's fault";
}

// The whole-task walk: with a peer calling all the while, failing the task's call n fails
// exactly the task's nth call.
TEST_F(Faults, WalkOverOneTasksCallsIsNotShiftedByAPeer) {
  BusyPeer busy(peer_, tag_);
  auto sequence = [this] {
    int16_t word = 3;
    uint32_t n = 0;
    int16_t kind = 0;
    const int results[] = {
        MV_WRITE(task_, &tag_, 1, &word), MV_TAG_TYPE(&tag_, 1, &kind, nullptr),
        MV_COUNT_MBX(task_, mbx_, &n),    MV_TEST_TERM(task_),
        MV_READ(task_, &tag_, 1, &word),
    };
    int failed_at = 0;
    for (int i = 0; i < 5; ++i) {
      if (results[i] == -1) failed_at = failed_at == 0 ? i + 1 : -1;  // -1: more than one
    }
    return failed_at;
  };
  mvk_bind_thread("TASK");  // the fixture registered PEER last on this thread
  const unsigned long before = mvk_calls_for("TASK");
  ASSERT_EQ(sequence(), 0);
  ASSERT_EQ(mvk_calls_for("TASK") - before, 5u) << "MV_TAG_TYPE counts for the bound task";
  for (int n = 1; n <= 5; ++n) {
    mvk_fail_nth_call_for("TASK", static_cast<unsigned long>(n));
    EXPECT_EQ(sequence(), n);
  }
  EXPECT_EQ(busy.failures(), 0);
}

TEST_F(Faults, CallsWithoutATaskIdAreAttributedToTheThreadsLastRegistration) {
  int16_t kind = 42;
  mvk_fail_next_for("TASK", "MV_TAG_TYPE", 1, 5);
  EXPECT_EQ(MV_TAG_TYPE(&tag_, 1, &kind, nullptr), 0) << "this thread registered PEER last";
  EXPECT_EQ(kind, TAG_ANALOG);

  // A thread that registers is bound to the name it registered.
  int tag_type = 0;
  int16_t own = -1;
  std::thread other([&] {
    own = MV_REGISTER("TASK", "", "", "", "");
    tag_type = MV_TAG_TYPE(&tag_, 1, &kind, nullptr);
  });
  other.join();
  EXPECT_GT(own, peer_);
  EXPECT_EQ(tag_type, -1);
  EXPECT_EQ(MV_GET_ERRNO(own), MV_E_NONE) << "no task id: no code recorded";

  // MV_REGISTER counts for the name it registers: a plan can refuse one task's registration.
  mvk_fail_next_for("OTHER", "MV_REGISTER", 1);
  EXPECT_GE(MV_REGISTER("THIRD", "", "", "", ""), 0);
  EXPECT_EQ(MV_REGISTER("OTHER", "", "", "", ""), -1);
  EXPECT_GE(MV_REGISTER("OTHER", "", "", "", ""), 0);
  EXPECT_EQ(mvk_calls_for("OTHER"), 2u);

  // mvk_reset unbinds every thread: the name's plan sees no call without an id.
  mvk_reset();
  mvk_fail_next_for("OTHER", "MV_GETENV", 1);
  char buffer[8];
  MV_GETENV("SB_TEST_NO_SUCH_VARIABLE", buffer, sizeof buffer);
  EXPECT_EQ(mvk_calls_for("OTHER"), 0u);
  EXPECT_EQ(mvk_calls(), 1u);
}

}  // namespace
}  // namespace sb::testing
