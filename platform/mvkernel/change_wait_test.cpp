#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/mvkernel/kernel_test_support.h"

namespace sb::testing {
namespace {

class ChangeWait : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      std::string name = "T" + std::to_string(i);
      tags_.push_back(define_tag(name.c_str(), TAG_ANALOG));
    }
    // A broken kernel fails a test after this long instead of hanging it.
    mvk_set_wait_limit_ms(SAFETY_LIMIT_MS);
  }
  void mark(std::initializer_list<int> entries) {
    for (int i : entries) ASSERT_EQ(MV_SET_CHG(task_, &tags_[i], 1), 0);
  }
  int wait(int32_t* position) { return MV_CHG_WAIT(task_, tags_.data(), 5, position, &value_); }
  int chread(int32_t* position, uint16_t count) {
    return MV_CHREAD(task_, tags_.data(), count, position, &value_);
  }

  std::vector<TagRef> tags_;
  TaskValue value_{};
};

TEST_F(ChangeWait, ReportsTheFirstChangeFromThePositionOnThenWraps) {
  const struct {
    std::initializer_list<int> changed;
    int32_t position;
    int32_t reported;
  } cases[] = {
      {{0, 2, 4}, 2, 2}, {{0, 2, 4}, 3, 4}, {{0, 2, 4}, 0, 0}, {{0}, 4, 0},     {{1, 3}, 4, 1},
      {{4}, 4, 4},       {{2}, 7, 2},       {{2}, -1, 2},      {{0, 3}, 99, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(MV_CLEAR_CHG(task_, tags_.data(), 5), 0);
    mark(c.changed);
    int32_t position = c.position;
    ASSERT_EQ(wait(&position), 0) << "from " << c.position;
    EXPECT_EQ(position, c.reported) << "from " << c.position;
  }
}

// The change cycle's use: the wait, the forward scan up to the end, the wrap-around scan up to
// the entry that ended the wait. Each changed entry is served once.
TEST_F(ChangeWait, ForwardAndWrapAroundScansServeEachChangeOnce) {
  mark({0, 2, 4});
  int32_t position = 2;
  ASSERT_EQ(wait(&position), 0);
  EXPECT_EQ(position, 2);

  position = 3;
  ASSERT_EQ(chread(&position, 5), 0);
  EXPECT_EQ(position, 4);
  position = 5;
  EXPECT_EQ(chread(&position, 5), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_CHANGE);

  position = 0;
  ASSERT_EQ(chread(&position, 2), 0);
  EXPECT_EQ(position, 0);
  position = 1;
  EXPECT_EQ(chread(&position, 2), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_CHANGE);
}

TEST_F(ChangeWait, ChreadNeverWrapsNorLooksPastItsCount) {
  const struct {
    std::initializer_list<int> changed;
    int32_t position;
    uint16_t count;
    int32_t reported;  // -1: fails with 11
  } cases[] = {
      {{1}, 2, 5, -1}, {{3}, 0, 3, -1}, {{3}, 0, 4, 3},    {{0}, -5, 5, 0},
      {{4}, 5, 5, -1}, {{0}, 0, 0, -1}, {{2, 4}, 3, 5, 4},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(MV_CLEAR_CHG(task_, tags_.data(), 5), 0);
    mark(c.changed);
    int32_t position = c.position;
    int result = chread(&position, c.count);
    if (c.reported < 0) {
      EXPECT_EQ(result, -1) << "from " << c.position << " count " << c.count;
      EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_CHANGE);
      EXPECT_EQ(position, c.position) << "position moved by a failing scan";
    } else {
      EXPECT_EQ(result, 0) << "from " << c.position << " count " << c.count;
      EXPECT_EQ(position, c.reported);
    }
  }
  // Reporting consumed entry 4 of the last case; entry 2 still waits.
  int32_t position = 3;
  EXPECT_EQ(chread(&position, 5), -1);
  position = 0;
  EXPECT_EQ(chread(&position, 5), 0);
  EXPECT_EQ(position, 2);
}

TEST_F(ChangeWait, ReportFillsTheValueSlotAndTheKernelsBytes) {
  ASSERT_EQ(write_word(peer_, tags_[3], -321), 0);
  std::memset(value_.bytes, 0x42, sizeof value_.bytes);
  int32_t position = 0;
  ASSERT_EQ(wait(&position), 0);
  ASSERT_EQ(position, 3);
  int16_t word;
  std::memcpy(&word, value_.bytes, 2);
  EXPECT_EQ(word, -321);
  for (std::size_t i = 2; i < MESSAGE_SLOT_SIZE; ++i) EXPECT_EQ(value_.bytes[i], 0x42) << i;
  TagRef reported;
  int16_t kind;
  std::memcpy(&reported, value_.bytes + TASK_VALUE_REF_OFFSET, sizeof reported);
  std::memcpy(&kind, value_.bytes + TASK_VALUE_KIND_OFFSET, sizeof kind);
  EXPECT_EQ(reported, tags_[3]);
  EXPECT_EQ(kind, TAG_ANALOG);
  for (std::size_t i = TASK_VALUE_KIND_OFFSET + 2; i < TASK_VALUE_SIZE; ++i) {
    EXPECT_EQ(value_.bytes[i], 0) << i;
  }
}

TEST_F(ChangeWait, MessageReportCopiesTheTextIntoTheCallersBuffer) {
  TagRef m = define_tag("M", TAG_MESSAGE, 1, 20);
  ASSERT_EQ(write_message(peer_, m, "pump running"), 0);
  char text[8];
  std::memset(text, 0x42, sizeof text);
  message_slot_put(value_.bytes, MessageValue{text, 8, 0});
  int32_t position = 0;
  ASSERT_EQ(MV_CHG_WAIT(task_, &m, 1, &position, &value_), 0);
  MessageValue got = message_slot_get(value_.bytes);
  EXPECT_EQ(got.text, text);
  EXPECT_EQ(got.length, 8);
  EXPECT_EQ(std::string(text, 8), "pump run");

  // Without a text pointer the report fails and the change stays for the next try.
  ASSERT_EQ(write_message(peer_, m, "stopped"), 0);
  message_slot_put(value_.bytes, MessageValue{nullptr, 8, 0});
  EXPECT_EQ(MV_CHG_WAIT(task_, &m, 1, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
  message_slot_put(value_.bytes, MessageValue{text, 8, 0});
  ASSERT_EQ(MV_CHG_WAIT(task_, &m, 1, &position, &value_), 0);
  EXPECT_EQ(std::string(text, 7), "stopped");
}

TEST_F(ChangeWait, BadRequestsFailAtOnceWithoutBlocking) {
  mvk_set_wait_limit_ms(0);  // a wait that blocked here would hang: none may
  int32_t position = 0;
  const TagRef bad[] = {tags_[0], TagRef{TAG_ANALOG, 77}};
  EXPECT_EQ(MV_CHG_WAIT(task_, bad, 2, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG);
  EXPECT_EQ(MV_CHG_WAIT(task_, tags_.data(), 5, nullptr, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
  EXPECT_EQ(MV_CHG_WAIT(task_, tags_.data(), 5, &position, nullptr), -1);
  EXPECT_EQ(MV_CHG_WAIT(task_, nullptr, 5, &position, &value_), -1);
  EXPECT_EQ(MV_CHG_WAIT(9, tags_.data(), 5, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(9), MV_E_TASK);
  EXPECT_EQ(MV_CHREAD(task_, bad, 2, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG);
}

TEST_F(ChangeWait, StopRequestedBeforeRegisteringEndsEveryWaitWith27) {
  mvk_request_stop("LATE");
  int16_t late = MV_REGISTER("LATE", "", "", "", "");
  ASSERT_GE(late, 0);
  EXPECT_EQ(MV_TEST_TERM(late), 1);
  EXPECT_EQ(MV_TEST_TERM(task_), 0);
  ASSERT_EQ(MV_SET_CHG(late, &tags_[0], 1), 0);  // a pending change does not keep it busy
  int32_t position = 0;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(MV_CHG_WAIT(late, tags_.data(), 5, &position, &value_), -1);
    EXPECT_EQ(MV_GET_ERRNO(late), MV_E_STOP);
    EXPECT_EQ(MV_WAKE_CODE(late), 1);
  }
}

TEST_F(ChangeWait, StopWhileBlockedEndsTheWaitWith27) {
  std::thread host([] {
    if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) == 0) mvk_request_stop("TASK");
  });
  int32_t position = 0;
  int result = wait(&position);
  host.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_STOP);
  EXPECT_EQ(MV_TEST_TERM(task_), 1);
}

TEST_F(ChangeWait, WakeBeforeTheWaitEndsTheNextOneWith34AndItsCode) {
  mark({1});
  mvk_wake("TASK", 42);
  mvk_wake("NOBODY", 43);  // no such task: nothing happens
  int32_t position = 0;
  EXPECT_EQ(wait(&position), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(task_), 42);
  EXPECT_EQ(MV_WAKE_CODE(task_), 42) << "reading the code does not clear it";
  // One wake ends one wait: the next reports the pending change.
  ASSERT_EQ(wait(&position), 0);
  EXPECT_EQ(position, 1);
}

TEST_F(ChangeWait, WakeWhileBlockedEndsTheWaitWith34AndItsCode) {
  std::thread host([] {
    if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) == 0) mvk_wake("TASK", 5);
  });
  int32_t position = 0;
  int result = wait(&position);
  host.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(task_), 5);
}

TEST_F(ChangeWait, WaitLimitEndsAnIdleWaitWith34AndWakeCode16) {
  mvk_set_wait_limit_ms(20);
  int32_t position = 3;
  EXPECT_EQ(wait(&position), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(task_), MV_WAKE_TIMEOUT);
  EXPECT_EQ(position, 3);
  // An empty list waits only for stop, wake or the limit.
  EXPECT_EQ(MV_CHG_WAIT(task_, nullptr, 0, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_WAKE);
}

TEST_F(ChangeWait, PeerOnAnotherThreadWakesTheBlockedWait) {
  TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  const TagRef watched[] = {tags_[0], tags_[1], mbx};
  struct Step {
    const char* what;
    int32_t reported;
  };
  const Step steps[] = {{"tag write", 1}, {"mailbox message", 2}};
  for (const Step& s : steps) {
    std::thread peer([&] {
      if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) != 0) return;
      if (s.reported == 1) {
        write_word(peer_, tags_[1], 11);
      } else {
        char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        MailboxEnvelope env{data, 8, 8, 0, 0, 0, 0, mbx, peer_};
        MV_WRITE_MBX(peer_, peer_, mbx, &env);
      }
    });
    int32_t position = 0;
    int result = MV_CHG_WAIT(task_, watched, 3, &position, &value_);
    peer.join();
    ASSERT_EQ(result, 0) << s.what << ": errno " << MV_GET_ERRNO(task_);
    EXPECT_EQ(position, s.reported) << s.what;
  }
}

// Two tasks blocked at once on their own threads: each change reaches the task that waits for
// it, and neither keeps the other spinning.
TEST_F(ChangeWait, TwoBlockedTasksEachGetTheirOwnChange) {
  int peer_result = -2;
  int32_t peer_position = -1;
  std::thread peer_thread([&] {
    TaskValue value{};
    peer_position = 0;
    peer_result = MV_CHG_WAIT(peer_, &tags_[4], 1, &peer_position, &value);
  });
  std::thread host([&] {
    if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) != 0) return;
    if (mvk_await_waiting("PEER", SAFETY_LIMIT_MS) != 0) return;
    mvk_write_number(tags_[4], 4);  // only the peer watches this one
    mvk_write_number(tags_[2], 2);
  });
  int32_t position = 0;
  int result = MV_CHG_WAIT(task_, tags_.data(), 3, &position, &value_);
  host.join();
  peer_thread.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(peer_result, 0);
  EXPECT_EQ(peer_position, 0);
}

TEST_F(ChangeWait, ExitOrResetWhileBlockedEndsTheWait) {
  std::thread other([this] {
    if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) == 0) MV_EXIT(task_);
  });
  int32_t position = 0;
  EXPECT_EQ(wait(&position), -1);
  other.join();
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TASK);

  int16_t again = MV_REGISTER("TASK", "", "", "", "");
  std::thread resetter([] {
    if (mvk_await_waiting("TASK", SAFETY_LIMIT_MS) == 0) mvk_reset();
  });
  EXPECT_EQ(MV_CHG_WAIT(again, tags_.data(), 5, &position, &value_), -1);
  resetter.join();
}

}  // namespace
}  // namespace sb::testing
