/*
 * Exercises the mailbox calls through the public MV_ and mvk_ functions: counting, querying,
 * taking and putting, with their failure codes, limits, change flags and observer events. Each
 * test starts on a reset kernel with two registered tasks and two empty mailboxes; typically the
 * peer puts messages into one and the other task looks at them or takes them out. Type words and a
 * rising byte pattern show which message moved and how much of it was copied. A failure code is
 * kept per task, so it has to be asked for with the id that made the failing call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mvkernel/kernel_test_support.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::testing {
namespace {

// Messages go to own_ in most tests; station_ mainly travels in the envelope's mailbox field, and
// serves as a second, empty mailbox where one is needed.
class Mailboxes : public KernelTest {
 protected:
  void SetUp() override {
    // Has to run first: it resets the kernel, which would wipe tags defined earlier, and registers
    // the tasks.
    KernelTest::SetUp();
    own_ = define_tag("OWN", MAILBOX_TABLE);
    station_ = define_tag("STATION", MAILBOX_TABLE);
  }
  // The peer sends `length` bytes of the pattern first, first+1, ... with a type word telling
  // the messages apart.
  int send(uint16_t type_word, uint16_t length, unsigned char first) {
    std::vector<unsigned char> data(length);
    // The pattern wraps at 256, so a message of 4120 bytes starting at 0x00 has 0x00 again at byte
    // 256.
    for (uint16_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(first + i);
    // Capacity is 4120 whatever the length, so a query that reports 0 has visibly cleared it. The
    // reserved fields get 0xFFFF to show that they travel unchanged.
    MailboxEnvelope env{data.data(), 4120,   length,   0xFFFF, 0xFFFF,
                        type_word,   0x0107, station_, peer_};
    return MV_WRITE_MBX(peer_, peer_, own_, &env);
  }
  uint32_t count() {
    // Preset to a number that no test expects, so that a call which succeeds without writing its
    // result is noticed.
    uint32_t n = 0xDEAD;
    EXPECT_EQ(MV_COUNT_MBX(task_, own_, &n), 0);
    return n;
  }

  TagRef own_{}, station_{};
};

TEST_F(Mailboxes, QueryCopiesEnvelopesOnlyAndLeavesTheMessages) {
  ASSERT_EQ(send(0x0203, 10, 0x10), 0);
  ASSERT_EQ(send(0x0207, 12, 0x20), 0);
  ASSERT_EQ(send(0x0205, 8, 0x30), 0);
  EXPECT_EQ(count(), 3u);

  MailboxEnvelope records[4];
  // The fill marks records the call does not write. Asking for 4 from position 1 of 3 messages
  // must write two records and leave records[2] byte for byte as it was.
  std::memset(records, 0x42, sizeof records);
  uint32_t number = 99;
  ASSERT_EQ(MV_QUERY_MBX(task_, own_, records, 1, 4, &number), 0);
  ASSERT_EQ(number, 2u);
  EXPECT_EQ(records[0].type_word, 0x0207);
  EXPECT_EQ(records[0].length, 12);
  EXPECT_EQ(records[1].type_word, 0x0205);
  EXPECT_EQ(records[1].length, 8);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].data, nullptr);
    EXPECT_EQ(records[i].capacity, 0);
    EXPECT_EQ(records[i].reserved_a, 0xFFFF);
    EXPECT_EQ(records[i].reserved_b, 0xFFFF);
    EXPECT_EQ(records[i].request_node, 0x0107);
    EXPECT_EQ(records[i].mailbox, station_);
    EXPECT_EQ(records[i].sender, peer_);
  }
  unsigned char untouched[sizeof(MailboxEnvelope)];
  std::memset(untouched, 0x42, sizeof untouched);
  EXPECT_EQ(std::memcmp(&records[2], untouched, sizeof untouched), 0) << "wrote past number";
  EXPECT_EQ(count(), 3u);

  // Starting exactly at the end is a success with nothing copied, not an error; so is a null
  // record array as long as count is 0.
  ASSERT_EQ(MV_QUERY_MBX(task_, own_, records, 3, 1, &number), 0);
  EXPECT_EQ(number, 0u) << "first at the end";
  ASSERT_EQ(MV_QUERY_MBX(task_, own_, nullptr, 0, 0, &number), 0);
  EXPECT_EQ(number, 0u);
}

TEST_F(Mailboxes, TakeCopiesAtMostCapacityAndKeepsTheCallersBlock) {
  ASSERT_EQ(send(0x0203, 10, 0x10), 0);
  ASSERT_EQ(send(0x0207, 12, 0x20), 0);
  // One capacity above the 12 data bytes and two below: min(12, 16) = 12, min(12, 10) = 10 and
  // min(12, 3) = 3.
  const struct {
    uint16_t capacity;
    uint16_t length;  // bytes copied
  } cases[] = {{16, 12}, {10, 10}, {3, 3}};
  for (const auto& c : cases) {
    // Each round goes from two messages to three and back. Taking position 1 removes the older
    // 0x0207 message from the middle of the queue, and the one just sent moves up from position 2
    // to 1.
    ASSERT_EQ(send(0x0207, 12, 0x20), 0);  // the message at position 1 after each take
    unsigned char block[16];
    std::memset(block, 0x42, sizeof block);
    MailboxEnvelope record{block, c.capacity, 0, 0, 0, 0, 0, {}, 0};
    ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 1), 0) << "capacity " << c.capacity;
    EXPECT_EQ(record.data, block);
    EXPECT_EQ(record.capacity, c.capacity);
    EXPECT_EQ(record.length, c.length);
    EXPECT_EQ(record.type_word, 0x0207);
    EXPECT_EQ(record.mailbox, station_);
    EXPECT_EQ(record.sender, peer_);
    for (uint16_t i = 0; i < c.length; ++i) EXPECT_EQ(block[i], 0x20 + i);
    // The rest of the block must keep its fill, whether the message ended before the capacity or
    // the capacity cut the message.
    for (std::size_t i = c.length; i < sizeof block; ++i) {
      EXPECT_EQ(block[i], 0x42) << "byte " << i << " at capacity " << c.capacity;
    }
  }
  // Position 0 was never taken; the last copy stays behind it.
  std::vector<MvkMessage> left = mvk_mailbox_messages(own_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].envelope.type_word, 0x0203);
  EXPECT_EQ(left[0].data.size(), 10u);
  EXPECT_EQ(left[0].envelope.length, 10);
  EXPECT_EQ(left[0].envelope.data, nullptr);
  EXPECT_EQ(left[1].envelope.type_word, 0x0207);
}

// Rule: a take with a capacity smaller than the message takes the whole message out of the
// queue and copies only its head; `length` says how much arrived, MV_QUERY_MBX beforehand says
// how much there was, so a receiver can tell a cut message from a whole one.
TEST_F(Mailboxes, TakeWithASmallerCapacityCopiesTheHeadAndRemovesTheMessage) {
  ASSERT_EQ(send(0x0203, 4120, 0x00), 0);  // a full data block
  ASSERT_EQ(send(0x0205, 6, 0x70), 0);
  MailboxEnvelope peek{};
  uint32_t number = 0;
  ASSERT_EQ(MV_QUERY_MBX(task_, own_, &peek, 0, 1, &number), 0);
  EXPECT_EQ(peek.length, 4120);

  // The block is far larger than the capacity of 8 stated in the record, so a copy that ignored
  // the capacity would show up in bytes the test can inspect instead of overrunning memory.
  std::vector<unsigned char> block(4120, 0x42);
  MailboxEnvelope record{block.data(), 8, 0, 0, 0, 0, 0, {}, 0};
  ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 0), 0);
  EXPECT_EQ(record.length, 8) << "bytes copied, not bytes sent";
  EXPECT_EQ(record.capacity, 8);
  const unsigned char head[8] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(std::memcmp(block.data(), head, 8), 0);
  EXPECT_EQ(block[8], 0x42) << "nothing past the capacity";
  EXPECT_EQ(block[4119], 0x42);
  EXPECT_EQ(count(), 1u) << "the rest of the cut message does not stay behind";
  record = MailboxEnvelope{block.data(), 4120, 0, 0, 0, 0, 0, {}, 0};
  ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 0), 0);
  EXPECT_EQ(record.type_word, 0x0205) << "the next message is the following one";
  EXPECT_EQ(record.length, 6);
}

// Rule: the `sender` field travels as the writer put it; the kernel does not fill in the
// writer's id, so a test can fake a message from any task (and a receiver must not take the
// field as proof of who wrote it).
TEST_F(Mailboxes, SenderIsKeptAsWritten) {
  unsigned char data[2] = {0xAB, 0xCD};
  // A registered id, one that is not registered and a negative one. None is the writer's own id,
  // so a kernel that filled in or validated the field would fail here.
  const int16_t senders[] = {task_, 1234, -1};
  for (int16_t sender : senders) {
    MailboxEnvelope env{data, 2, 2, 0, 0, 0x0203, 0, station_, sender};
    ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, own_, &env), 0);
  }
  MailboxEnvelope records[3];
  std::memset(records, 0x42, sizeof records);
  uint32_t number = 0;
  ASSERT_EQ(MV_QUERY_MBX(task_, own_, records, 0, 3, &number), 0);
  ASSERT_EQ(number, 3u);
  std::vector<MvkMessage> held = mvk_mailbox_messages(own_);
  ASSERT_EQ(held.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].sender, senders[i]) << "query " << i;
    EXPECT_EQ(held[i].envelope.sender, senders[i]) << "host view " << i;
    unsigned char block[2] = {0x42, 0x42};
    MailboxEnvelope taken{block, 2, 0, 0, 0, 0, 0, {}, 0x4242};
    // Position 0 in each round: a take removes the oldest message, so round i meets the one
    // written with senders[i]. The query records and the host's list were copied before the loop
    // and outlive the takes.
    ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &taken, 0), 0);
    EXPECT_EQ(taken.sender, senders[i]) << "take " << i << ": written by PEER all the same";
  }
}

TEST_F(Mailboxes, TakeWithoutADataBlockDropsTheMessage) {
  ASSERT_EQ(send(0x0203, 10, 0x10), 0);
  ASSERT_EQ(send(0x0205, 8, 0x30), 0);
  unsigned char block[4];
  // A capacity without a block, then a block without capacity: either makes the copied size 0. The
  // preset length 55 must be replaced by 0.
  const MailboxEnvelope drops[] = {{nullptr, 100, 55, 0, 0, 0, 0, {}, 0},
                                   {block, 0, 55, 0, 0, 0, 0, {}, 0}};
  for (MailboxEnvelope record : drops) {
    ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 0), 0);
    EXPECT_EQ(record.length, 0);
  }
  EXPECT_EQ(count(), 0u);
}

TEST_F(Mailboxes, NoMessageAtThePositionFailsWith6) {
  ASSERT_EQ(send(0x0203, 8, 0), 0);
  // Positions count from 0, so with one message held position 1 is the first to be refused, and an
  // empty mailbox refuses position 0. Neither failure may remove the message that is there.
  MailboxEnvelope record{};
  EXPECT_EQ(MV_READ_MBX(task_, task_, own_, &record, 1), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_MESSAGE);
  EXPECT_EQ(MV_READ_MBX(task_, task_, station_, &record, 0), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_NO_MESSAGE);
  EXPECT_EQ(count(), 1u);
}

TEST_F(Mailboxes, ALimitFullMailboxRefusesWith69) {
  mvk_set_mailbox_limit(own_, 2);
  ASSERT_EQ(send(1, 8, 0), 0);
  ASSERT_EQ(send(2, 8, 0), 0);
  // The limit is compared before the push: with 2 held and a limit of 2 the third message is
  // refused and the queue stays at 2.
  EXPECT_EQ(send(3, 8, 0), -1);
  EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_MAILBOX_FULL);
  EXPECT_EQ(count(), 2u);
  // This record has no data block, so the take leaves it with length 0. That makes it valid to
  // write below as an empty message, and empty messages count towards the limit like others.
  MailboxEnvelope record{};
  ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 0), 0);
  EXPECT_EQ(send(3, 8, 0), 0) << "room again after a take";

  // The default limit is 1000.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, station_, &record), 0) << i;
  EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, station_, &record), -1);
  EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_MAILBOX_FULL);
}

TEST_F(Mailboxes, WriteRefusesWhatIsNoMailboxOrNoData) {
  TagRef analog = define_tag("A", TAG_ANALOG);
  unsigned char data[8] = {};
  MailboxEnvelope env{data, 8, 8, 0, 0, 0, 0, station_, peer_};
  // A number tag, a mailbox index at which nothing was defined, an unset reference, and table 6,
  // one past the last table.
  const TagRef not_mailboxes[] = {analog, {MAILBOX_TABLE, 2}, {TAGREF_UNSET, 0}, {6, 0}};
  for (TagRef bad : not_mailboxes) {
    EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, bad, &env), -1);
    EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_TAG);
    // Left without a value on purpose of the check: a refused count does not write it, and it is
    // not read.
    uint32_t n;
    EXPECT_EQ(MV_COUNT_MBX(peer_, bad, &n), -1);
    EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_TAG);
  }
  MailboxEnvelope no_data{nullptr, 0, 8, 0, 0, 0, 0, station_, peer_};
  EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, own_, &no_data), -1);
  EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_ARGUMENT);
  EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, own_, nullptr), -1);
  // The envelope is valid here, so the owner is the sole reason to fail: only ids 0 and 1 are
  // registered.
  EXPECT_EQ(MV_WRITE_MBX(peer_, 33, own_, &env), -1) << "owner not registered";
  EXPECT_EQ(MV_GET_ERRNO(peer_), MV_E_TASK);
  EXPECT_EQ(count(), 0u);

  no_data.length = 0;  // an empty message is a message
  EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, own_, &no_data), 0);
  EXPECT_EQ(count(), 1u);
}

TEST_F(Mailboxes, APutMessageMarksTheMailboxTagChangedForEveryTask) {
  EXPECT_EQ(take_change(task_, own_), 0);
  ASSERT_EQ(send(3, 8, 0), 0);
  // Reading a change consumes it for that task alone, so the peer still has its own pending
  // afterwards, although it wrote the message itself.
  EXPECT_EQ(take_change(task_, own_), 1);
  EXPECT_EQ(take_change(peer_, own_), 1);
  MailboxEnvelope record{};
  // Both tasks have consumed their change by now, so a pending one after this take could come only
  // from the take itself.
  ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &record, 0), 0);
  EXPECT_EQ(take_change(task_, own_), 0) << "taking out is no change";
}

TEST_F(Mailboxes, ArgumentsAreChecked) {
  uint32_t n = 0;
  MailboxEnvelope record{};
  EXPECT_EQ(MV_COUNT_MBX(task_, own_, nullptr), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
  // Null records are refused because count is 1; with count 0 they would be accepted.
  EXPECT_EQ(MV_QUERY_MBX(task_, own_, nullptr, 0, 1, &n), -1);
  EXPECT_EQ(MV_QUERY_MBX(task_, own_, &record, 0, 1, nullptr), -1);
  EXPECT_EQ(MV_READ_MBX(task_, task_, own_, nullptr, 0), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
  // The host's view answers a reference that is no mailbox with an empty list.
  EXPECT_TRUE(mvk_mailbox_messages(TagRef{TAG_ANALOG, 0}).empty());
}

// The observer sees every put and take by a task with its envelope, and every element a task
// writes, whether the value changed or not; host calls are not seen.
TEST_F(Mailboxes, TheObserverSeesPutsTakesAndWritesOfTasks) {
  // Holds copies, because an event's task name and envelope are pointers into kernel records that
  // may change after the callback returns.
  struct Seen {
    MvkEventKind kind;
    std::string task;
    TagRef ref;
    uint16_t type_word;
    bool changed;
  };
  std::vector<Seen> seen;
  mvk_set_observer(
      [](const MvkEvent& e, void* context) {
        // The callback captures nothing and reaches the vector through `context`. An event without
        // an envelope is recorded with type word 0.
        static_cast<std::vector<Seen>*>(context)->push_back(
            {e.kind, e.task, e.ref, e.envelope != nullptr ? e.envelope->type_word : uint16_t{0},
             e.changed});
      },
      &seen);
  const TagRef level = define_tag("LEVEL", TAG_ANALOG);
  ASSERT_EQ(send(0x0203, 10, 0x10), 0);
  std::vector<unsigned char> buffer(64);
  MailboxEnvelope taken{buffer.data(), 64, 0, 0, 0, 0, 0, {}, 0};
  ASSERT_EQ(MV_READ_MBX(task_, task_, own_, &taken, 0), 0);
  const int16_t value = 5;
  ASSERT_EQ(MV_WRITE(task_, &level, 1, &value), 0);
  ASSERT_EQ(MV_WRITE(task_, &level, 1, &value), 0);    // the same value
  ASSERT_EQ(MV_F_WRITE(task_, &level, 1, &value), 0);  // the same value, forced
  mvk_write_number(level, 9);                          // the host: not a task
  // Removed while `seen` still exists: kernel_clear keeps the observer, so the reset after the
  // test cannot be relied on to drop the pointer to this local vector.
  mvk_set_observer(nullptr, nullptr);
  ASSERT_EQ(send(0x0203, 10, 0x10), 0);  // off again

  // One put, one take and three writes by a task; the host's write of 9 and the put after the
  // removal add nothing.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, MvkEventKind::PUT);
  EXPECT_EQ(seen[0].task, "PEER");
  EXPECT_EQ(seen[0].ref, own_);
  EXPECT_EQ(seen[0].type_word, 0x0203);
  EXPECT_EQ(seen[1].kind, MvkEventKind::TAKE);
  EXPECT_EQ(seen[1].task, "TASK");
  EXPECT_EQ(seen[1].type_word, 0x0203);
  // The first write stores 5 in a new tag, the second repeats it and counts as no change, and the
  // forced one counts as a change although the value is the same.
  const bool changed[] = {true, false, true};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[2 + i].kind, MvkEventKind::WRITE);
    EXPECT_EQ(seen[2 + i].ref, level);
    EXPECT_EQ(seen[2 + i].changed, changed[i]) << i;
  }
}

}  // namespace
}  // namespace sb::testing
