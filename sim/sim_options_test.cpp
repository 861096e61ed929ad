/*
 * Pins down the option parser from the caller's side: its defaults, the values it takes and the
 * messages it gives when it refuses. The first three tests go through parse, which builds an
 * argument list and hands back result, options and error together. The serve test calls
 * parse_sim_options itself with complete lists, program name included.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace sb::sim {
namespace {

struct Parsed {
  int result;
  SimOptions options;
  std::string error;
};

// Takes args by value so that the program name goes in front of a private copy. The count is read
// after that insert, so parse({}) passes an argc of 1. No null follows the last argument; the
// parser has to go by argc.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tagrelay-sim");
  Parsed p{};
  p.result = parse_sim_options(static_cast<int>(args.size()), args.data(), &p.options, &p.error);
  return p;
}

TEST(SimOptions, DefaultsAndValues) {
  const Parsed none = parse({});
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.options.app_dir, ".");
  EXPECT_EQ(none.options.arguments, "-d1");
  EXPECT_EQ(none.options.seconds, 0);
  EXPECT_FALSE(none.options.refuse);
  EXPECT_FALSE(none.options.quiet);
  EXPECT_EQ(none.options.json_path, "");
  EXPECT_EQ(none.options.plot_path, "");

  const Parsed all = parse({"--app", "examples/demo", "--args", "-d2 -l3", "--seconds", "1.5", "--refuse"});
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(all.options.app_dir, "examples/demo");
  EXPECT_EQ(all.options.arguments, "-d2 -l3");
  EXPECT_EQ(all.options.seconds, 1.5);
  EXPECT_TRUE(all.options.refuse);

  const Parsed outputs = parse({"--quiet", "--json", "run.json", "--plot", "run.svg"});
  EXPECT_EQ(outputs.result, 0);
  EXPECT_TRUE(outputs.options.quiet);
  EXPECT_EQ(outputs.options.json_path, "run.json");
  EXPECT_EQ(outputs.options.plot_path, "run.svg");
}

// "inf" and huge values are taken; the stop timer runs them until Ctrl-C (sim_stop_deadline).
TEST(SimOptions, TakesUnboundedSeconds) {
  // 1e400 is beyond the range of a double and 1e99 is not, so the lower bound of 1e98 fits both
  // the finite value and infinity.
  for (const char* text : {"inf", "1e99", "1e400"}) {
    const Parsed p = parse({"--seconds", text});
    EXPECT_EQ(p.result, 0) << text;
    EXPECT_GT(p.options.seconds, 1e98) << text;
  }
  // NaN compares false with every number, so a plain test for zero or less would let it through.
  EXPECT_EQ(parse({"--seconds", "nan"}).result, -1);
  EXPECT_EQ(parse({"--seconds", "-inf"}).result, -1);
}

TEST(SimOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--seconds"}, "--seconds needs a value"},
      {{"--app"}, "--app needs a value"},
      {{"--json"}, "--json needs a value"},
      {{"--plot"}, "--plot needs a value"},
      {{"--seconds", "0"}, "--seconds needs a positive number, not '0'"},
      {{"--seconds", "2x"}, "--seconds needs a positive number, not '2x'"},
      {{"--stop"}, "unknown option '--stop'"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.result, -1) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
}  // namespace sb::sim

namespace sb::sim {
namespace {

TEST(SimOptionsServe, ServeTakesASocketAndNoTaskNeedsIt) {
  SimOptions options;
  std::string error;
  const char* serve[] = {"tagrelay-sim", "--serve", "k.sock", "--no-task"};
  // Fatal, because the checks below mean nothing after a refused parse.
  ASSERT_EQ(parse_sim_options(4, serve, &options, &error), 0) << error;
  EXPECT_EQ(options.serve, "k.sock");
  EXPECT_TRUE(options.no_task);

  const struct {
    std::vector<const char*> argv;
    const char* says;
  } refused[] = {
      {{"tagrelay-sim", "--no-task"}, "--no-task needs --serve"},
      {{"tagrelay-sim", "--serve"}, "--serve needs a value"},
      {{"tagrelay-sim", "--serve", ""}, "--serve needs a socket path"},
  };
  for (const auto& c : refused) {
    SimOptions o;
    std::string why;
    EXPECT_EQ(parse_sim_options(static_cast<int>(c.argv.size()), c.argv.data(), &o, &why), -1);
    // Looks for the phrase inside the message, so the wording around it may change, unlike the
    // exact match in RefusesWhatItCannotUse.
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace sb::sim
