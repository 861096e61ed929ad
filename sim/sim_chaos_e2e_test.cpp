// The bounded chaos run: ten seconds of faults at random from a fixed seed (sim_chaos.h), the
// exchange's invariants watched throughout. The soak (bench/chaos_soak.cpp) runs it longer.
#include "sim/sim_chaos.h"

#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using namespace sb::sim::testing;

class SimChaos : public SimEndToEnd {};

TEST_F(SimChaos, HealthyStationsKeepMovingDataWhateverTheFaultyPeersDo) {
  constexpr double SECONDS = 10;
  ChaosWatch watch;
  watch.log_dir = "app";
  chaos_watch_start(&watch);
  const int code = run(chaos_description(17, SECONDS), SECONDS, "-l1");
  chaos_watch_stop(&watch);
  EXPECT_EQ(code, 0) << failures();
  expect_clean_stop();
  std::string violations;
  for (const std::string& v : watch.report.violations) violations += v + "\n";
  EXPECT_TRUE(watch.report.violations.empty()) << violations << failures();
  EXPECT_GE(watch.report.samples, 14u);  // watched throughout
  EXPECT_GT(g_run.peers[4].stats.flooded + g_run.peers[3].stats.faulted, 0u);
}

}  // namespace
}  // namespace sb::sim
