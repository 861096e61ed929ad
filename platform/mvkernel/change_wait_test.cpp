#include <gtest/gtest.h>

#include <atomic>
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
  // The only change: the note says that nothing else is pending.
  EXPECT_EQ(value_.bytes[TASK_VALUE_NOTE_OFFSET], TASK_NOTE_NONE_PENDING);
  for (std::size_t i = TASK_VALUE_NOTE_OFFSET + 1; i < TASK_VALUE_SIZE; ++i) {
    EXPECT_EQ(value_.bytes[i], 0) << i;
  }
}

TEST_F(ChangeWait, TheNoteTellsWhetherOtherChangesArePending) {
  ASSERT_EQ(write_word(peer_, tags_[1], 5), 0);
  ASSERT_EQ(write_word(peer_, tags_[3], 6), 0);
  int32_t position = 0;
  ASSERT_EQ(wait(&position), 0);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(value_.bytes[TASK_VALUE_NOTE_OFFSET], 0);  // entry 3 is still pending
  // The scan of the held list reports the last one, and nothing is left.
  position = 2;
  ASSERT_EQ(chread(&position, 5), 0);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(value_.bytes[TASK_VALUE_NOTE_OFFSET], TASK_NOTE_NONE_PENDING);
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

// Two registrations of one name: requests by id reach only the one asked for.
TEST_F(ChangeWait, StopAndWakeByIdReachOnlyThatTask) {
  const int16_t twin = MV_REGISTER("TASK", "", "", "", "");
  ASSERT_GT(twin, peer_);
  EXPECT_EQ(mvk_request_stop_task(77), -1) << "not registered";
  EXPECT_EQ(mvk_wake_task(77, 5), -1);
  EXPECT_EQ(mvk_await_waiting_task(77, SAFETY_LIMIT_MS), -1) << "ends at once for no task";

  // A wake aimed at the twin while it is blocked ends its wait only.
  TaskValue twin_value{};
  int32_t twin_position = 0;
  int twin_result = 0;
  std::thread blocked(
      [&] { twin_result = MV_CHG_WAIT(twin, tags_.data(), 5, &twin_position, &twin_value); });
  ASSERT_EQ(mvk_await_waiting_task(twin, SAFETY_LIMIT_MS), 0);
  ASSERT_EQ(mvk_wake_task(twin, 41), 0);
  blocked.join();
  EXPECT_EQ(twin_result, -1);
  EXPECT_EQ(MV_GET_ERRNO(twin), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(twin), 41);
  mark({2});
  int32_t position = 0;
  ASSERT_EQ(wait(&position), 0) << "the other task of the name had no wake pending";
  EXPECT_EQ(position, 2);

  ASSERT_EQ(mvk_request_stop_task(twin), 0);
  EXPECT_EQ(MV_TEST_TERM(twin), 1);
  EXPECT_EQ(MV_TEST_TERM(task_), 0);
  EXPECT_EQ(MV_CHG_WAIT(twin, tags_.data(), 5, &twin_position, &twin_value), -1);
  EXPECT_EQ(MV_GET_ERRNO(twin), MV_E_STOP);
  EXPECT_EQ(MV_TEST_TERM(MV_REGISTER("TASK", "", "", "", "")), 0) << "not held for the name";
}

// The task restarted against a peer that keeps running: the kernel's tags, values and queued
// messages stay, the task's registration, stop request and fault plans go.
TEST_F(ChangeWait, ResetOfTasksKeepsTagsAndMailboxesAndForgetsTheTasks) {
  const TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  const TagRef status = define_tag("STATUS", TAG_ANALOG);
  mvk_set_task_info("TASK", MvkTaskInfo{status, status, "app", "bin", "-d1"});
  ASSERT_EQ(write_word(peer_, tags_[3], 33), 0);
  unsigned char payload[4] = {1, 2, 3, 4};
  MailboxEnvelope sent{payload, 0, 4, 0, 0, 0x0003, 0, mbx, peer_};
  ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, mbx, &sent), 0);
  mvk_request_stop("TASK");
  mvk_fail_next_for("TASK", "MV_READ", 1);
  mvk_fail_next_for("PEER", "MV_READ", 1);
  mvk_set_mailbox_limit(mbx, 1);

  int32_t position = 0;
  int result = 0;
  mvk_reset_tasks(nullptr);  // nothing blocked yet: just forgets; re-register both
  const int16_t task = MV_REGISTER("TASK", "", "", "", "");
  const int16_t peer = MV_REGISTER("PEER", "", "", "", "");
  EXPECT_GT(task, peer_) << "ids are never reused";
  EXPECT_EQ(MV_TEST_TERM(task), 0) << "the stop request went";
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TASK) << "the old ids are gone";
  int16_t word = 0;
  EXPECT_EQ(MV_READ(peer, &tags_[3], 1, &word), 0) << "the peer's plan went as well";

  std::thread blocked([&] { result = MV_CHG_WAIT(task, tags_.data(), 5, &position, &value_); });
  ASSERT_EQ(mvk_await_waiting_task(task, SAFETY_LIMIT_MS), 0);
  mvk_fail_next_for("PEER", "MV_COUNT_MBX", 1, 55);
  mvk_reset_tasks("TASK");
  blocked.join();
  EXPECT_EQ(result, -1) << "a blocked wait of a forgotten task ends";
  EXPECT_EQ(mvk_task_id("TASK"), -1);
  EXPECT_EQ(mvk_task_id("PEER"), peer) << "other names stay registered";
  uint32_t count = 0;
  EXPECT_EQ(MV_COUNT_MBX(peer, mbx, &count), -1) << "other names keep their plans";
  EXPECT_EQ(MV_GET_ERRNO(peer), 55);

  // Everything of the kernel itself is as it was.
  const int16_t again = MV_REGISTER("TASK", "", "", "", "");
  EXPECT_EQ(stored_number(tags_[3]), 33);
  ASSERT_EQ(MV_COUNT_MBX(again, mbx, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(MV_WRITE_MBX(peer, peer, mbx, &sent), -1) << "the mailbox limit stays";
  EXPECT_EQ(MV_GET_ERRNO(peer), MV_E_MAILBOX_FULL);
  KernelBlock block{};
  EXPECT_EQ(MV_GET_TASK_INFO(again, &block), 0) << "start-up information stays";
  EXPECT_STREQ(block.arguments, "-d1");
  EXPECT_EQ(take_change(again, tags_[3]), 0) << "a new registration starts with no change";
}

// mvk_await_waiting means "blocked with nothing to report": after a host write of a watched
// tag it returns only once the task has taken the change and blocked again. Stepped many times
// with a peer writing an unwatched tag all the while, so that the waiter keeps being woken.
TEST_F(ChangeWait, AwaitWaitingAfterAWriteReturnsOnlyOnceTheChangeIsReported) {
  const TagRef noise = define_tag("NOISE", TAG_LONG);
  std::atomic<int> reported{0};
  std::atomic<bool> done{false};
  std::thread task([&] {
    int32_t position = 0;
    TaskValue value{};
    while (MV_CHG_WAIT(task_, tags_.data(), 5, &position, &value) == 0) reported += 1;
  });
  std::thread peer([&] {
    for (int32_t n = 0; !done; ++n) MV_WRITE(peer_, &noise, 1, &n);
  });
  constexpr int ROUNDS = 300;
  int stepped_ahead = 0;
  for (int round = 1; round <= ROUNDS; ++round) {
    ASSERT_EQ(mvk_await_waiting("TASK", SAFETY_LIMIT_MS), 0);
    ASSERT_EQ(mvk_write_number(tags_[round % 5], round), 0);
    ASSERT_EQ(mvk_await_waiting("TASK", SAFETY_LIMIT_MS), 0);
    if (reported != round) stepped_ahead += 1;
  }
  done = true;
  mvk_request_stop("TASK");
  peer.join();
  task.join();
  EXPECT_EQ(stepped_ahead, 0) << "returned before the change was reported";
  EXPECT_EQ(reported, ROUNDS);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_STOP);
}

// The same for a message put into a watched mailbox, a wake and MV_SET_CHG from another thread.
TEST_F(ChangeWait, AwaitWaitingSeesEveryKindOfEndAsNotBlocked) {
  const TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  const TagRef watched[] = {tags_[0], mbx};
  std::atomic<int> ended{0};
  std::thread task([&] {
    int32_t position = 0;
    TaskValue value{};
    for (int i = 0; i < 3; ++i) {
      MV_CHG_WAIT(task_, watched, 2, &position, &value);
      ended += 1;
    }
  });
  MailboxEnvelope message{};
  ASSERT_EQ(mvk_await_waiting_task(task_, SAFETY_LIMIT_MS), 0);
  ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, mbx, &message), 0);
  ASSERT_EQ(mvk_await_waiting_task(task_, SAFETY_LIMIT_MS), 0);
  EXPECT_EQ(ended, 1) << "mailbox message";
  ASSERT_EQ(mvk_wake_task(task_, 5), 0);
  ASSERT_EQ(mvk_await_waiting_task(task_, SAFETY_LIMIT_MS), 0);
  EXPECT_EQ(ended, 2) << "wake";
  ASSERT_EQ(MV_SET_CHG(task_, &tags_[0], 1), 0);
  task.join();
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(mvk_await_waiting_task(task_, 20), -1) << "not waiting any more";
}

// The list a wait hands over is kept, keyed by its address and count. A list that grows (the
// watch table after a registration) is taken anew; so is one whose reported entry was
// rewritten in place.
TEST_F(ChangeWait, AHeldListIsTakenAnewWhenItGrowsOrItsReportedEntryWasRewritten) {
  TagRef list[5] = {tags_[0], tags_[1], tags_[2], tags_[3], tags_[4]};
  int32_t position = 0;
  mark({0});
  ASSERT_EQ(MV_CHG_WAIT(task_, list, 3, &position, &value_), 0);  // handed over: 3 entries
  EXPECT_EQ(position, 0);
  mark({4});
  ASSERT_EQ(MV_CHG_WAIT(task_, list, 5, &position, &value_), 0) << "the grown list";
  EXPECT_EQ(position, 4);

  // Entry 1 rewritten in place: the copy says tags_[1], whose change is pending, but the list
  // now names tags_[3]; the report is of the list as it stands.
  mark({1, 3});
  list[1] = tags_[3];
  ASSERT_EQ(MV_CHG_WAIT(task_, list, 5, &position, &value_), 0);
  EXPECT_EQ(position, 1);
  TagRef reported{};
  std::memcpy(&reported, value_.bytes + TASK_VALUE_REF_OFFSET, sizeof reported);
  EXPECT_EQ(reported, tags_[3]);
  EXPECT_EQ(take_change(task_, tags_[1]), 1) << "the tag no longer listed kept its change";
}

// MV_CHREAD of a prefix of the held list (the wrap-around scan) uses the copy and looks no
// further; any other list is read entry by entry and leaves the held list alone.
TEST_F(ChangeWait, ChreadServesAPrefixOfTheHeldListAndAnyOtherListBeside) {
  int32_t position = 0;
  mark({0});
  ASSERT_EQ(wait(&position), 0);  // holds tags_[0..4]
  mark({3});
  position = 0;
  EXPECT_EQ(chread(&position, 3), -1) << "entry 3 is past the prefix";
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_CHANGE);
  EXPECT_EQ(position, 0);

  const TagRef other[] = {tags_[4], tags_[3]};
  position = 0;
  ASSERT_EQ(MV_CHREAD(task_, other, 2, &position, &value_), 0);
  EXPECT_EQ(position, 1);
  mark({2});
  position = 0;
  ASSERT_EQ(chread(&position, 5), 0) << "the held list still knows its pending entries";
  EXPECT_EQ(position, 2);
  const TagRef bad[] = {tags_[0], {TAG_ANALOG, 999}};
  EXPECT_EQ(MV_CHREAD(task_, bad, 2, &position, &value_), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG) << "another list is still checked";
}

// A task that exits while it holds a list leaves nothing behind in the tags it watched: writes
// to them later, and a new task waiting on them, find only live watchers (ASan checks this).
TEST_F(ChangeWait, AnExitedTasksListLeavesTheTagsWatchersForGood) {
  int32_t position = 0;
  mark({0});
  ASSERT_EQ(wait(&position), 0);
  const int16_t other = MV_REGISTER("OTHER", "", "", "", "");
  TaskValue other_value{};
  int32_t other_position = 0;
  mark({1});
  ASSERT_EQ(MV_SET_CHG(other, &tags_[2], 1), 0);
  ASSERT_EQ(MV_CHG_WAIT(other, tags_.data(), 5, &other_position, &other_value), 0);
  EXPECT_EQ(other_position, 2);
  ASSERT_EQ(MV_EXIT(task_), 0);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(write_word(peer_, tags_[3], static_cast<int16_t>(round + 1)), 0);
    ASSERT_EQ(MV_CHG_WAIT(other, tags_.data(), 5, &other_position, &other_value), 0);
    EXPECT_EQ(other_position, 3);
  }
  const int16_t again = MV_REGISTER("TASK", "", "", "", "");
  ASSERT_EQ(write_word(peer_, tags_[4], 9), 0);
  ASSERT_EQ(MV_CHG_WAIT(again, tags_.data(), 5, &position, &value_), 0);
  EXPECT_EQ(position, 4) << "a new registration sees changes made after it only";
}

}  // namespace
}  // namespace sb::testing
