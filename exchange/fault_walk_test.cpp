// Fault walks over a whole running scenario: start-up, the peers' query replies, a block read,
// a block write, a single-item write, a receive, and a reply held by its sync tag and
// released. The task runs on the test's thread (task_start, then change cycles until it is
// idle); the peer is the test itself, answering from the same thread under its own task id, so
// the fault plans aimed at "TAGRELAY" never count or consume its calls.
//
// For every N until a run meets no fault: the Nth kernel call of the task fails, and, in a
// second walk, the Nth memory request. Every run must end
//  - during start-up: with exit code 1 and one of start-up's fatal messages (or nothing posted
//    when the kernel refused the registration itself);
//  - after start-up: the task still registered and serving, its change cycles coming to rest,
//    its status tag saying RUN (1) or, with status 2, a runtime message of the catalogue;
//  - and never with a wrong tag value: every item holds its initial value or one the peer sent
//    for it, and a read whose completion says 0 stored what the peer sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/records.h"
#include "exchange/message_layout.h"
#include "exchange/running_task_fixture.h"
#include "loading/config_loading.h"
#include "loading/test_application_fixture.h"
#include "platform/bytes/endian.h"
#include "platform/console/console.h"
#include "platform/fs/process_exit.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue.h"
#include "runtime/task_stop.h"

namespace sb {
namespace {

using testing::RunningApplication;

struct WalkExit {
  int code;
};
[[noreturn]] void throw_exit(int code) {
  throw WalkExit{code};
}
void no_pause(int) {}

// Runtime keys whose text a failure while serving may leave in the message tag. The item-write
// refusals are among them: when the change flags of stored items cannot be cleared
// ("MV_CLEAR_CHG"), the next cycle sees the received values as operator changes, and a message
// item is refused as a single-item write ("EX_MSG") after the clearing's own message.
constexpr const char* RUNTIME_KEYS[] = {
    "MV_CHG_WAIT",  "MV_CHG_WAIT_REPEAT", "MV_WRITE",       "MV_F_WRITE",
    "MV_READ",      "MV_SET_CHG",         "MV_CLEAR_CHG",   "MV_GET_CHG",
    "MV_COUNT_MBX", "NOMEMORY",           "IMX_DS_TRIGGER", "IMX_SEND",
    "IMX_RECV",     "IMX_ERROR",          "IMX_MSG",        "IMX_BOUND",
    "MAX_MSG",      "IMX_BLOCK_SIZE",     "EX_MSG",         "EW_CONV",
    "EX_CONVERT",   "IMX_REFUSED",        "IMX_TIMEOUT",    "IMX_HELD_DROP"};

bool runtime_text(const std::string& line) {
  for (const char* key : RUNTIME_KEYS) {
    std::string text = lookup_text(key);
    text = text.substr(0, text.find('%'));
    if (!text.empty() && line.compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

class FaultWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_pause_ = set_pause_handler(no_pause);
    previous_exit_ = set_process_exit_handler(throw_exit);
    console_ = std::tmpfile();
    console_stub_redirect(console_);
  }
  void TearDown() override {
    mvk_fail_nth_call_for(TASK_NAME, 0);
    mem_fail_at(0);
    release_loaded_configuration();
    reset_task_state();
    mvk_reset();
    testing::remove_running_application(app_);
    console_stub_redirect(nullptr);
    if (console_ != nullptr) std::fclose(console_);
    set_process_exit_handler(previous_exit_);
    set_pause_handler(previous_pause_);
  }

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

  // Change cycles until the task rests; a task that keeps itself busy fails the run.
  void settle() { ASSERT_LE(testing::cycle_until_idle(200), 200u) << "the task does not rest"; }

  // One run of the scenario with `fail` armed just before start-up. False when the task ended
  // during start-up (the run's checks done).
  bool run_scenario(const std::function<void()>& fail) {
    release_loaded_configuration();
    testing::remove_running_application(app_);
    app_ = testing::prepare_running_task(SB_SOURCE_DIR);
    fail();
    try {
      task_start();
    } catch (const WalkExit& exit) {
      EXPECT_EQ(exit.code, EXIT_FATAL);
      const std::string message = text(app_.message);
      // Nothing posted: the kernel refused the registration or its start-up information (the
      // process then ends at once). Otherwise a fatal message, and the task left the kernel.
      if (!message.empty()) {
        EXPECT_TRUE(testing::startup_fatal_text(message)) << message;
        EXPECT_EQ(mvk_task_id(TASK_NAME), -1) << "a stopped task leaves the kernel";
      }
      return false;
    }
    testing::ScriptedPeer peer(app_);
    try {
      settle();
      // The query replies; reads of the word peer.
      peer.answer();
      settle();
      testing::set_levels(peer.plc1(), 110);
      mvk_write_number(app_.plc1_read, 1);
      settle();
      peer.answer();
      settle();
      // A block write and a single-item write.
      mvk_write_number(app_.plc1_write, 1);
      settle();
      mvk_write_number(app_.counter, 77);
      settle();
      peer.answer();
      settle();
      // A receive.
      std::memcpy(peer.bytes().memory.data(), "RCV-TEXT", 8);
      put_le16(peer.bytes().memory.data() + 30, static_cast<uint16_t>(-1234));
      put_le16(peer.bytes().memory.data() + 40, 78);
      peer.receive(peer.bytes());
      settle();
      // A second read, whose reply waits while the first one's sync tag is set, then the
      // release.
      testing::set_levels(peer.plc1(), 220);
      mvk_write_number(app_.plc1_read, 0);
      mvk_write_number(app_.plc1_read, 1);
      settle();
      peer.answer();
      settle();
      mvk_write_number(app_.plc1_read_sync, 0);
      settle();
    } catch (const WalkExit& exit) {
      ADD_FAILURE() << "the task ended while serving, exit code " << exit.code;
    }
    peer_writes_ = peer.writes;
    return true;
  }

  // What every run that got past start-up must show.
  void check_serving() {
    EXPECT_EQ(mvk_task_id(TASK_NAME), g_task.task_id) << "still registered";
    uint32_t waiting = 0;
    ASSERT_EQ(MV_COUNT_MBX(app_.peer, app_.own_mailbox, &waiting), 0);
    EXPECT_LE(g_exchange.held_count, waiting);
    const double status = number(app_.status);
    const std::string message = text(app_.message);
    if (status == 2) {
      EXPECT_TRUE(runtime_text(message)) << message;
    } else if (status == 3) {
      // "RUN" itself was lost: its status write failed (the tag keeps START's 3 under RUN's
      // text), or the memory for its text (a lost post is quiet: START's text stays).
      EXPECT_TRUE(message == lookup_text("RUN") || message == lookup_text("START")) << message;
    } else {
      EXPECT_EQ(status, 1) << message;
    }
    // Every level is its initial 0 or a value the peer sent for it.
    std::vector<double> levels;
    for (uint16_t i = 0; i < 4; ++i) {
      const double v =
          number(TagRef{app_.levels.table, static_cast<uint16_t>(app_.levels.index + i)});
      levels.push_back(v);
      EXPECT_TRUE(v == 0 || v == 110 + i || v == 220 + i) << "LEVEL[" << i << "] " << v;
    }
    // A completion of 0 after the release: the second read's values are stored.
    if (number(app_.plc1_status) == 0 && number(app_.plc1_read_ready) == 1 && levels[0] != 0) {
      EXPECT_TRUE(levels == std::vector<double>({110, 111, 112, 113}) ||
                  levels == std::vector<double>({220, 221, 222, 223}))
          << levels[0] << " " << levels[1] << " " << levels[2] << " " << levels[3];
    }
    const std::string label = text(app_.label);
    EXPECT_TRUE(label.empty() || label == "RCV-TEXT") << label;
    const double counter = number(app_.counter);
    EXPECT_TRUE(counter == 77 || counter == 78) << counter;  // the operator's, or received
    const std::string code = text(app_.code_text);
    EXPECT_TRUE(code.empty() || code == "0" || code == "-1234") << code;
  }

  RunningApplication app_;
  int peer_writes_ = 0;  // write requests the peer answered in the last run
  std::FILE* console_ = nullptr;
  PauseHandler previous_pause_ = nullptr;
  ProcessExitHandler previous_exit_ = nullptr;
};

TEST_F(FaultWalkTest, TheScenarioWithoutFaultsServesEveryTransfer) {
  ASSERT_TRUE(run_scenario([] {}));
  check_serving();
  EXPECT_EQ(number(app_.status), 1) << text(app_.message);
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(number(TagRef{app_.levels.table, static_cast<uint16_t>(app_.levels.index + i)}),
              220 + i);
  }
  EXPECT_EQ(number(app_.plc1_status), 0);
  EXPECT_EQ(text(app_.label), "RCV-TEXT");
  EXPECT_EQ(text(app_.code_text), "-1234");
  EXPECT_EQ(number(app_.counter), 78);
  EXPECT_EQ(peer_writes_, 2) << "the block write and the item write";
  EXPECT_EQ(g_exchange.held_count, 0u);
}

TEST_F(FaultWalkTest, EveryKernelCallAndEveryAllocationMayFail) {
  struct Walk {
    const char* what;
    std::function<void(unsigned long)> arm;
    std::function<unsigned long()> used;
  };
  const Walk walks[] = {
      {"kernel call", [](unsigned long n) { mvk_fail_nth_call_for(TASK_NAME, n); },
       [] { return mvk_calls_for(TASK_NAME); }},
      {"allocation",
       [](unsigned long n) {
         mem_count_only_this_thread();
         mem_fail_at(n);
       },
       [] { return mem_requests(); }},
  };
  for (const Walk& walk : walks) {
    unsigned long n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(walk.what) + " " + std::to_string(n));
      const bool serving = run_scenario([&] { walk.arm(n); });
      const unsigned long used = walk.used();
      mvk_fail_nth_call_for(TASK_NAME, 0);
      mem_fail_at(0);
      if (serving) check_serving();
      if (::testing::Test::HasFailure()) break;
      if (used < n) break;  // the fault was never reached: every step was walked
      ASSERT_LT(n, 20000u) << "the walk does not end";
    }
    EXPECT_GT(n, 50u) << walk.what << ": the scenario is walked";
    std::printf("%s walk: %lu runs\n", walk.what, n);
  }
}

}  // namespace
}  // namespace sb
