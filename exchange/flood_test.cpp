// Floods and silences while the whole task runs (running_task_support.h: the task on the test's
// thread, the test as its peers): a destination mailbox that is full, the task's own mailbox
// at its limit, a peer that stops answering. In each the other stations keep being served and
// the status values say what happened to the one concerned.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/records.h"
#include "exchange/message_layout.h"
#include "exchange/running_task_fixture.h"
#include "loading/config_loading.h"
#include "platform/console/console.h"
#include "platform/fs/process_exit.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue.h"

namespace sb {
namespace {

using testing::RunningApplication;
using testing::ScriptedPeer;

[[noreturn]] void unexpected_exit(int code) {
  ADD_FAILURE() << "the task ended with exit code " << code;
  std::abort();
}
void no_pause(int) {}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_pause_ = set_pause_handler(no_pause);
    previous_exit_ = set_process_exit_handler(unexpected_exit);
    console_ = std::tmpfile();
    console_stub_redirect(console_);
    app_ = testing::prepare_running_task(SB_SOURCE_DIR);
    task_start();
    peer_ = std::make_unique<ScriptedPeer>(app_);
    settle();
    peer_->answer();  // the query replies: every peer known
    settle();
  }
  void TearDown() override {
    peer_.reset();
    release_loaded_configuration();
    reset_task_state();
    mvk_reset();
    testing::remove_running_application(app_);
    console_stub_redirect(nullptr);
    if (console_ != nullptr) std::fclose(console_);
    set_process_exit_handler(previous_exit_);
    set_pause_handler(previous_pause_);
  }

  void settle() { ASSERT_LE(testing::cycle_until_idle(2000), 2000u) << "the task does not rest"; }
  double number(TagRef tag) {
    double value = -99999;
    mvk_read_number(tag, &value);
    return value;
  }
  std::string text(TagRef tag) {
    std::string value;
    mvk_read_text(tag, &value);
    return value;
  }
  TagRef element(TagRef tag, uint16_t i) {
    return TagRef{tag.table, static_cast<uint16_t>(tag.index + i)};
  }
  std::string message_start(const char* key) {
    const std::string t = lookup_text(key);
    return t.substr(0, t.find('%'));
  }

  // The other two stations still served: a read of the bit peer (continuous: set its trigger
  // and answer), a receive of the byte peer.
  void expect_others_served(uint8_t inputs, int16_t counter) {
    peer_->bits().memory[12] = static_cast<unsigned char>(inputs << 4);  // bits 100..103
    peer_->bits().memory[13] = static_cast<unsigned char>(inputs >> 4);  // bits 104..107
    mvk_write_number(app_.bits_read, number(app_.bits_read) + 1);
    settle();
    peer_->answer();
    settle();
    for (uint16_t i = 0; i < 8; ++i) {
      EXPECT_EQ(number(element(app_.inputs, i)), (inputs >> i) & 1) << "INPUT[" << i << "]";
    }
    EXPECT_EQ(number(app_.bits_status), 0);
    put_le16(peer_->bytes().memory.data() + 40, static_cast<uint16_t>(counter));
    peer_->receive(peer_->bytes());
    settle();
    EXPECT_EQ(number(app_.counter), counter);
    EXPECT_EQ(number(app_.bytes_status), 0);
  }

  RunningApplication app_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::FILE* console_ = nullptr;
  PauseHandler previous_pause_ = nullptr;
  ProcessExitHandler previous_exit_ = nullptr;
};

TEST_F(FloodTest, FullDestinationMailboxRefusesThatStationOnly) {
  // The word peer's mailbox takes nothing more (the kernel refuses with 69).
  mvk_set_mailbox_limit(app_.plc1_io, 0);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  EXPECT_EQ(text(app_.message).rfind(message_start("IMX_DS_TRIGGER"), 0), 0u) << text(app_.message);
  EXPECT_NE(text(app_.message).find("469"), std::string::npos) << text(app_.message);
  mvk_write_number(app_.plc1_write, 1);
  settle();
  EXPECT_EQ(text(app_.message).rfind(message_start("IMX_SEND"), 0), 0u) << text(app_.message);
  expect_others_served(0xA5, 321);
  // Room again: the next trigger reads.
  mvk_set_mailbox_limit(app_.plc1_io, 1000);
  testing::set_levels(peer_->plc1(), 40);
  mvk_write_number(app_.plc1_read, 0);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  peer_->answer();
  settle();
  EXPECT_EQ(number(element(app_.levels, 3)), 43);
  EXPECT_EQ(number(app_.plc1_status), 0);
}

TEST_F(FloodTest, PeerThatStopsAnsweringIsRefusedAtMaxQueuedOthersGoOn) {
  peer_->plc1().silent = true;
  // Block writes wait in its mailbox until max_queued (10) of them are there.
  for (int i = 0; i < app_.max_queued; ++i) {
    mvk_write_number(app_.plc1_write, 0);
    mvk_write_number(app_.plc1_write, 1);
    settle();
  }
  EXPECT_EQ(mvk_mailbox_messages(app_.plc1_io).size(), app_.max_queued);
  mvk_write_number(app_.plc1_write, 0);
  mvk_write_number(app_.plc1_write, 1);
  settle();
  EXPECT_EQ(mvk_mailbox_messages(app_.plc1_io).size(), app_.max_queued) << "nothing more sent";
  EXPECT_EQ(number(app_.plc1_status), STATUS_MAILBOX_FULL);
  EXPECT_EQ(text(app_.message).rfind(message_start("MAX_MSG"), 0), 0u) << text(app_.message);
  expect_others_served(0x3C, -5);
  // The peer answers again: its backlog is replied to; each reply completes once the consumer
  // has cleared the write sync tag that the one before set.
  peer_->plc1().silent = false;
  peer_->answer();  // the write backlog, and the bit peer's next continuous read
  settle();
  for (int i = 0; i < app_.max_queued && g_exchange.held_count > 0; ++i) {
    mvk_write_number(app_.plc1_write_sync, 0);
    settle();
  }
  EXPECT_EQ(g_exchange.held_count, 0u);
  EXPECT_EQ(number(app_.plc1_status), 0);
  EXPECT_EQ(peer_->writes, app_.max_queued);
}

TEST_F(FloodTest, OwnMailboxAtItsLimitIsWorkedOffAndTheStationsGoOn) {
  // The byte peer sends unsolicited data until the task's mailbox refuses more; then the task
  // runs.
  constexpr uint32_t LIMIT = 50;
  mvk_set_mailbox_limit(app_.own_mailbox, LIMIT);
  uint32_t sent = 0;
  for (int16_t value = 1;; ++value) {
    put_le16(peer_->bytes().memory.data() + 40, static_cast<uint16_t>(value));
    std::vector<unsigned char> block(BLOCK_HEADER_SIZE);
    put_le16(block.data(), testing::flags_for(1));
    put_le16(block.data() + 2, 64);
    block.insert(block.end(), peer_->bytes().memory.begin(), peer_->bytes().memory.end());
    if (testing::peer_write(app_, static_cast<uint16_t>(RECEIVE | 7 << 8), app_.bytes_io,
                            block.data(), static_cast<uint16_t>(block.size())) != 0) {
      break;
    }
    ++sent;
  }
  EXPECT_EQ(sent, LIMIT);
  settle();
  uint32_t left = 0;
  ASSERT_EQ(MV_COUNT_MBX(app_.peer, app_.own_mailbox, &left), 0);
  EXPECT_EQ(left, 0u) << "every message taken";
  EXPECT_EQ(number(app_.counter), LIMIT) << "the last one stored";
  EXPECT_EQ(number(app_.bytes_status), 0);
  expect_others_served(0x81, 999);
}

TEST_F(FloodTest, HeldReplyStaysWhileAFloodForAnotherStationIsWorkedOff) {
  // The word peer's reply waits while its read sync is set (a consumer busy); meanwhile the
  // byte peer fills the task's mailbox to its limit with unsolicited data. The pass takes the
  // byte peer's messages behind the held one, so the mailbox never stays full; the release
  // then stores the held reply.
  constexpr uint32_t LIMIT = 20;
  testing::set_levels(peer_->plc1(), 10);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  peer_->answer();
  settle();
  ASSERT_EQ(number(app_.plc1_read_sync), 1) << "the first reply set the sync tag";
  testing::set_levels(peer_->plc1(), 20);
  mvk_write_number(app_.plc1_read, 0);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  peer_->answer();
  settle();
  EXPECT_EQ(g_exchange.held_count, 1u);
  mvk_set_mailbox_limit(app_.own_mailbox, LIMIT);
  for (int round = 0; round < 3; ++round) {
    uint32_t sent = 0;
    for (;; ++sent) {
      put_le16(peer_->bytes().memory.data() + 40, static_cast<uint16_t>(round * 100 + sent));
      std::vector<unsigned char> block(BLOCK_HEADER_SIZE);
      put_le16(block.data(), testing::flags_for(1));
      put_le16(block.data() + 2, 64);
      block.insert(block.end(), peer_->bytes().memory.begin(), peer_->bytes().memory.end());
      if (testing::peer_write(app_, static_cast<uint16_t>(RECEIVE | 7 << 8), app_.bytes_io,
                              block.data(), static_cast<uint16_t>(block.size())) != 0) {
        break;
      }
    }
    EXPECT_EQ(sent, LIMIT - 1) << "the held reply takes one place";
    settle();
    EXPECT_EQ(number(app_.counter), round * 100 + sent - 1);
    EXPECT_EQ(g_exchange.held_count, 1u);
    EXPECT_EQ(number(element(app_.levels, 0)), 10) << "held, not stored";
  }
  mvk_write_number(app_.plc1_read_sync, 0);
  settle();
  uint32_t left = 0;
  ASSERT_EQ(MV_COUNT_MBX(app_.peer, app_.own_mailbox, &left), 0);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(number(element(app_.levels, 0)), 20) << "the held reply stored on release";
  EXPECT_EQ(number(app_.plc1_status), 0);
  expect_others_served(0x7E, 17);
}

// A reply the task could not store is no successful transfer: with the kernel refusing the
// write of the item tags, the read's and the receive's completions carry the kernel's code
// (+ 400) instead of 0, and the items keep their values. (Found by the fault walk's question
// "a wrong value written as if it were good": the completion said 0 over old values.)
using StoreFailureTest = FloodTest;

TEST_F(StoreFailureTest, ReplyThatCouldNotBeStoredCompletesWithTheKernelCode) {
  testing::set_levels(peer_->plc1(), 50);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  mvk_fail_next_for(TASK_NAME, "MV_WRITE", 1);  // the store's one write of the item tags
  peer_->answer();
  settle();
  EXPECT_EQ(number(element(app_.levels, 0)), 0) << "nothing stored";
  EXPECT_EQ(number(app_.plc1_status), STATUS_KERNEL_BASE + MV_E_INJECTED);
  EXPECT_EQ(number(app_.plc1_read_ready), 1) << "the transfer still completes, failed";
  // The next read stores and completes with 0.
  mvk_write_number(app_.plc1_read_sync, 0);
  mvk_write_number(app_.plc1_read, 0);
  mvk_write_number(app_.plc1_read, 1);
  settle();
  peer_->answer();
  settle();
  EXPECT_EQ(number(element(app_.levels, 0)), 50);
  EXPECT_EQ(number(app_.plc1_status), 0);

  put_le16(peer_->bytes().memory.data() + 40, 61);
  mvk_fail_next_for(TASK_NAME, "MV_WRITE", 1);
  peer_->receive(peer_->bytes());
  settle();
  EXPECT_NE(number(app_.counter), 61);
  EXPECT_EQ(number(app_.bytes_status), STATUS_KERNEL_BASE + MV_E_INJECTED);
}

TEST_F(StoreFailureTest, ReceiveWithoutMemoryForTheStoreCompletesWithTwo) {
  put_le16(peer_->bytes().memory.data() + 40, 62);
  peer_->receive(peer_->bytes());
  mem_fail_from(1);  // every request from now: the store's lists among them
  settle();
  mem_fail_at(0);
  EXPECT_NE(number(app_.counter), 62);
  EXPECT_EQ(number(app_.bytes_status), EXCH_E_NOMEMORY);
}

}  // namespace
}  // namespace sb
