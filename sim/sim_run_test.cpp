// Whole runs with the host's own options: serving the kernel with no task of its own (--serve
// SOCKET --no-task), whose clock starts when the task registers, and output files that cannot be
// written.
#include "sim/sim_run.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/mvkernel/service_socket.h"
#include "sim/sim_e2e_fixture.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

class SimRunTest : public testing::SimEndToEnd {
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

TEST_F(SimRunTest, TheTimelineStartsWhenTheTaskRegisters) {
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

// The simulated peers start with the run's clock too: a peer that sends RECEIVE data every
// 100 ms has sent none into the task's mailbox while the host waited 0.6 s for the task, and
// its values have not moved on meanwhile. (They used to start with the host: the task met a
// full mailbox and values that were the timeline's seconds ahead.)
TEST_F(SimRunTest, PeersStartWhenTheTaskRegisters) {
  if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
  build(std::string(testing::BASE) + testing::plc("receive_ms = 100\nreceive_to = [\"ST_PLC\"]\n"));
  SimOptions options;
  options.app_dir = "app";
  options.serve = "k.sock";
  options.no_task = true;
  options.seconds = 0.3;
  auto waiting = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const int16_t id = MV_REGISTER("TAGRELAY", "late task", "", "", "");
    TagRef own{};
    uint32_t count = 99;
    mvk_find_tag("TAGRELAY_MBX", &own);
    MV_COUNT_MBX(id, own, &count);
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (MV_TEST_TERM(id) != 1 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MV_EXIT(id);
    return count;
  });
  std::string error;
  sim_run(options, "tagrelay-sim", nullptr, &result, &error);
  EXPECT_EQ(error, "");
  EXPECT_LE(waiting.get(), 1u) << "messages waiting for the task when it registered";
}

// --quiet prints the summary and nothing else: no launcher line, no task line, no view.
TEST_F(SimRunTest, QuietPrintsOnlyTheSummary) {
  build(std::string(testing::BASE) + testing::plc());
  SimOptions options;
  options.app_dir = "app";
  options.arguments = "-d2";  // the task would have lines to print
  options.seconds = 0.3;
  options.quiet = true;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::string error;
  EXPECT_EQ(sim_run(options, "tagrelay-sim", out, &result, &error), 0) << error;
  std::rewind(out);
  std::string printed;
  for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
  std::fclose(out);
  EXPECT_FALSE(result.summary.empty());
  EXPECT_EQ(printed, result.summary);
}

// A script reads the files: one that cannot be written fails the run that went well (and
// leaves the code of one that did not as it was).
TEST_F(SimRunTest, AFileThatCannotBeWrittenFailsTheRun) {
  build(std::string(testing::BASE) + testing::plc());
  const struct {
    const char* json;
    const char* plot;
    std::vector<std::string> unwritten;
  } cases[] = {
      {"run.json", "run.svg", {}},
      {"nosuch/run.json", "run.svg", {"nosuch/run.json"}},
      {"run.json", "nosuch/run.svg", {"nosuch/run.svg"}},
  };
  for (const auto& c : cases) {
    SimOptions options;
    options.app_dir = "app";
    options.arguments = "";
    options.seconds = 0.2;
    options.json_path = c.json;
    options.plot_path = c.plot;
    std::string error;
    const int code = sim_run(options, "tagrelay-sim", nullptr, &result, &error);
    EXPECT_EQ(code, c.unwritten.empty() ? 0 : SIM_EXIT_UNWRITTEN) << c.json << " " << c.plot;
    EXPECT_EQ(result.unwritten, c.unwritten);
    EXPECT_NE(result.summary.find("exit code " + std::to_string(code)), std::string::npos);
  }
}

}  // namespace
}  // namespace sb::sim
