// The host serving its kernel with no task of its own (--serve SOCKET --no-task): the run's
// clock, and with it the timeline, starts when the task registers, however late it comes.
#include "sim/sim_serve.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/mvkernel/service_socket.h"
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

class SimServe : public testing::SimEndToEnd {
 protected:
  // The description written and built, as the end-to-end runs do.
  void build(const std::string& description) {
    {
      std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
      file << description;
    }
    CtCheckInput layouts;
    load_catalogue_layouts("app", &layouts);
    CtbuildResult built;
    ASSERT_EQ(ctbuild("app", layouts.layout_bytes, &built), 0)
        << (built.errors.empty() ? "" : built.errors[0]);
  }
};

// A task of its own process, as far as the host sees one: it registers late, reads what the
// operator has done by then, and leaves when asked to stop.
double late_task(std::chrono::milliseconds late) {
  std::this_thread::sleep_for(late);
  const int16_t id = MV_REGISTER("TAGRELAY", "late task", "", "", "");
  TagRef level{};
  double value = -1;
  mvk_find_tag("LEVEL", &level);
  mvk_read_number(level, &value);
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  while (MV_TEST_TERM(id) != 1 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MV_EXIT(id);
  return value;
}

TEST_F(SimServe, TheTimelineStartsWhenTheTaskRegisters) {
  if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
  build(std::string(testing::BASE) + testing::plc() + R"(
[[timeline]]
at = 0.1
set = "LEVEL"
value = 99
[[timeline]]
at = 0.2
expect = "LEVEL"
value = 99
)");
  SimOptions options;
  options.app_dir = "app";
  options.serve = "k.sock";
  options.no_task = true;
  options.seconds = 0.4;
  auto seen = std::async(std::launch::async, late_task, std::chrono::milliseconds(500));
  const auto begun = Clock::now();
  std::string error;
  EXPECT_EQ(sim_run(options, "tagrelay-sim", nullptr, &result, &error), 0) << failures();
  EXPECT_EQ(error, "");
  EXPECT_EQ(seen.get(), 7) << "the operator's set came before the task";
  EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(850));  // 0.5 s waiting, 0.4 s run
  EXPECT_LT(result.seconds, 0.8);  // the run's own seconds count from the registration
  EXPECT_EQ(result.failed, 0) << failures();
}

}  // namespace
}  // namespace sb::sim
