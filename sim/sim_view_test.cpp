#include "sim/sim_view.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

// A view of two stations as a run leaves it: counters, samples, events, expectations.
struct ViewFixture : ::testing::Test {
  void SetUp() override {
    mvk_reset();
    ASSERT_EQ(mvk_define_tag("LEVEL", TAG_ANALOG, 1, &level), 0);
    ASSERT_EQ(mvk_define_tag("NAME", TAG_MESSAGE, 1, &name, 20), 0);
    mvk_write_number(level, 42);
    mvk_write_text(name, "say \"hi\"<&>");
    StationView a;
    a.name = "ST_A";
    a.has_status = true;
    a.status_value = 77;
    a.counts.reads = 3;
    a.counts.errors = 1;
    a.held = 2;
    a.rtt_ms = 4.3;
    a.rtt_total_ms = 9;
    a.rtt_count = 2;
    ItemTrack t;
    t.name = "LEVEL";
    t.ref = level;
    t.samples = {{0.0, 40}, {0.5, 42}, {1.0, 41}};
    a.items.push_back(t);
    ItemTrack text;
    text.name = "NAME";
    text.ref = name;
    text.text = true;
    a.items.push_back(text);
    a.events = {{0.25, 'r'}, {0.5, 'e'}};
    view.stations.push_back(a);
    StationView b;
    b.name = "ST_B";
    view.stations.push_back(b);
    ExpectationResult ok{10, 0.5, "LEVEL", "42", "42", true, true};
    ExpectationResult bad{12, 0.7, "LEVEL", "1 +- 0.5", "42", false, true};
    ExpectationResult late{14, 9.0, "NAME", "\"x\"", "", false, false};
    timeline.results = {ok, bad, late};
  }
  void TearDown() override { mvk_reset(); }
  TagRef level{}, name{};
  SimView view;
  SimTimeline timeline;
};

TEST_F(ViewFixture, StationLinesFitEightyColumns) {
  EXPECT_EQ(view_station_line(view.stations[0]),
            "ST_A                3      0        0      1     77    2     4.3 ms");
  EXPECT_EQ(view_station_line(view.stations[1]),
            "ST_B                0      0        0      0      -    0          -");
  EXPECT_LT(view_header_line().size(), 80u);
  StationView wide = view.stations[0];
  wide.name = std::string(40, 'N');
  wide.counts.reads = 4000000000u;
  EXPECT_LT(view_station_line(wide).size(), 80u);
}

TEST_F(ViewFixture, TheSummaryListsValuesAndEveryExpectationThatDidNotHold) {
  const std::string s = view_summary(view, timeline, 1.0, 2, "0", "Task stopped");
  EXPECT_NE(s.find("  ST_A                3      0        0      1     77    2     4.5 ms"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("ST_A: LEVEL = 42 NAME = \"say \"hi\"<&>\""), std::string::npos) << s;
  EXPECT_NE(s.find("expectation (line 12) LEVEL = 1 +- 0.5 at 0.70 s: FAILED, found 42"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("expectation (line 14) NAME = \"x\" at 9.00 s: not reached"),
            std::string::npos);
  EXPECT_EQ(s.find("line 10"), std::string::npos);  // met: not listed
  EXPECT_NE(s.find("expectations: 1 met, 1 failed, 1 not reached"), std::string::npos);
  EXPECT_NE(s.find("exit code 2"), std::string::npos);
}

// The JSON is read back by a JSON parser: texts as they were, null for what is not there and
// for numbers JSON cannot hold (a float peer value of 1e39 stored as inf).
TEST_F(ViewFixture, TheJsonParsesBackWithTextsAsTheyWereAndNullForWhatIsNotThere) {
  TagRef huge{};
  ASSERT_EQ(mvk_define_tag("HUGE", TAG_REAL, 1, &huge), 0);
  mvk_write_number(huge, std::numeric_limits<double>::infinity());
  ItemTrack h;
  h.name = "HUGE";
  h.ref = huge;
  view.stations[1].items.push_back(h);
  view.measured = true;
  view.stations[0].live.requests_per_s = 10.5;
  view.stations[0].live.most_reads_in_flight = 1;
  view.stations[0].live.longest_without_data_s = 0.25;
  view.stations[0].live.statuses = 3;
  view.task_live.posts = 4;
  const std::string text = view_json(view, timeline, 1.0, 2, "0", "a\tb \"q\"");
  const nlohmann::json j = nlohmann::json::parse(text);  // throws on anything but JSON
  EXPECT_EQ(j["exit_code"], 2);
  EXPECT_EQ(j["task"]["status"], 0);
  EXPECT_EQ(j["task"]["message"], "a\tb \"q\"");
  EXPECT_EQ(j["task"]["posts"], 4);
  const nlohmann::json& a = j["stations"][0];
  EXPECT_EQ(a["name"], "ST_A");
  EXPECT_EQ(a["reads"], 3);
  EXPECT_EQ(a["status"], 77);
  EXPECT_EQ(a["mean_rtt_ms"], 4.5);
  EXPECT_EQ(a["items"]["LEVEL"], 42);
  EXPECT_EQ(a["items"]["NAME"], "say \"hi\"<&>");
  EXPECT_EQ(a["requests_per_s"], 10.5);
  EXPECT_EQ(a["most_reads_in_flight"], 1);
  EXPECT_EQ(a["longest_without_data_s"], 0.25);
  EXPECT_EQ(a["statuses"], 3);
  const nlohmann::json& b = j["stations"][1];
  EXPECT_TRUE(b["status"].is_null());
  EXPECT_TRUE(b["mean_rtt_ms"].is_null());
  EXPECT_TRUE(b["items"]["HUGE"].is_null());
  EXPECT_EQ(text.find("inf"), std::string::npos);
  ASSERT_EQ(j["expectations"].size(), 3u);
  EXPECT_EQ(j["expectations"][2]["reached"], false);
  EXPECT_EQ(j["expectations"][1]["expected"], "1 +- 0.5");
}

// The summary gives each station's rates and liveness when the run measured them.
TEST_F(ViewFixture, TheSummaryGivesRatesAndLiveness) {
  EXPECT_EQ(view_summary(view, timeline, 1.0, 0, "0", "").find("req/s"), std::string::npos);
  view.measured = true;
  view.stations[0].live.requests_per_s = 10.5;
  view.stations[0].live.peak_requests_per_s = 12;
  view.stations[0].live.most_reads_in_flight = 1;
  view.stations[0].live.longest_without_data_s = 0.25;
  view.stations[0].live.statuses = 3;
  view.task_live.posts = 4;
  view.task_live.posts_per_s = 4;
  view.task_live.peak_posts_per_s = 2;
  const std::string s = view_summary(view, timeline, 1.0, 0, "0", "");
  EXPECT_NE(s.find("  station         req/s peak/s in flight  no data statuses\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("  ST_A             10.5     12         1    0.2 s        3\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("  task: 4 status posts, 4.0 a second, at most 2 in one\n"), std::string::npos)
      << s;
}

TEST_F(ViewFixture, ThePlotHasAPanelPerStationALinePerNumberTagAndTheTransfers) {
  const std::string svg = view_svg(view, 1.0);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(count("<polyline"), 1u);      // LEVEL; the message tag is not drawn
  EXPECT_EQ(count("<line "), 2u);         // one read, one error reply
  EXPECT_EQ(count(">ST_A</text>"), 1u);   // the panels' titles
  EXPECT_EQ(count(">ST_B</text>"), 1u);
  EXPECT_NE(svg.find("LEVEL 40.00 .. 42.00"), std::string::npos);
  // Samples across the panel: x from 60 (t 0) to 700 (t 1); y 40 at the bottom, 42 at the top.
  EXPECT_NE(svg.find("points=\"60.0,178.0 380.0,58.0 700.0,118.0 \""), std::string::npos) << svg;
  EXPECT_NE(svg.rfind("</svg>\n"), std::string::npos);
}

}  // namespace
}  // namespace sb::sim
