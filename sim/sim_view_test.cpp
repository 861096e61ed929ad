#include "sim/sim_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/console/console.h"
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
    a.peer = &peer;  // counted by a simulated peer; ST_B has none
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
  Peer peer;
  SimView view;
  SimTimeline timeline;
};

TEST_F(ViewFixture, StationLinesFitEightyColumns) {
  EXPECT_EQ(view_station_line(view.stations[0]),
            "ST_A                3      0        0      1     77    2     4.3 ms");
  EXPECT_EQ(view_station_line(view.stations[1]),
            "ST_B                -      -        -      -      -    0          -");
  EXPECT_LT(view_header_line().size(), 80u);
  EXPECT_LT(view_legend_line().size(), 80u);
  EXPECT_LT(view_legend_line(true).size(), 80u);
  // A status of -1 before any completion is "no transfer yet": shown as "-".
  StationView fresh = view.stations[0];
  fresh.status_value = -1;
  EXPECT_EQ(view_station_line(fresh).substr(45, 6), "     -");
  fresh.last_completion = std::chrono::steady_clock::now();
  EXPECT_EQ(view_station_line(fresh).substr(45, 6), "    -1");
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
  // ST_B has no simulated peer: its counts are not this host's to give.
  EXPECT_NE(s.find("  ST_B                -      -        -      -      -    0          -\n"
                   "  -: no simulated peer serves the station"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("ST_A: LEVEL = 42 NAME = \"say \"hi\"<&>\""), std::string::npos) << s;
  // A peer's text reaches the terminal with its control bytes escaped, its code page in UTF-8
  // (a Windows console takes the code page itself).
  mvk_write_text(name, "a\x1b[2Jb\xE9");
#ifdef _WIN32
  const char* shown = "NAME = \"a\\x1B[2Jb\xE9\"";
#else
  const char* shown = "NAME = \"a\\x1B[2Jb\xC3\xA9\"";
#endif
  EXPECT_NE(view_summary(view, timeline, 1.0, 2, "0", "").find(shown), std::string::npos);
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
  EXPECT_TRUE(b["reads"].is_null()) << "no simulated peer counts ST_B's transfers";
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
    // The opening bracket in the pattern keeps "<line " from also matching inside "<polyline".
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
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

TEST_F(ViewFixture, ThePlotRangesFromTheFirstReportAndKeepsDigitalTagsApart) {
  StationView& a = view.stations[0];
  a.first_completion_s = 0.5;  // the 40 at t 0 is the value before the first read
  a.items[0].samples = {{0.0, 0}, {0.5, 40}, {1.0, 42}};
  a.items[1].last_text = "ok";
  for (const char* digital : {"DOOR", "PUMP"}) {
    ItemTrack d;
    d.name = digital;
    d.ref = TagRef{TAG_DIGITAL, 0};
    d.samples = {{0.5, 1}, {1.0, 1}};  // both on all the time: on one row one would hide
    a.items.push_back(d);
  }
  const std::string svg = view_svg(view, 1.0);
  EXPECT_NE(svg.find("LEVEL 40.00 .. 42.00"), std::string::npos) << "not from the 0 before";
  // Two digital rows (14 px each) under the number band: LEVEL from y 150 (40) to 58 (42).
  EXPECT_NE(svg.find("points=\"380.0,150.0 700.0,58.0 \""), std::string::npos) << svg;
  EXPECT_NE(svg.find("points=\"380.0,168.0 700.0,168.0 \""), std::string::npos) << "DOOR row 1";
  EXPECT_NE(svg.find("points=\"380.0,154.0 700.0,154.0 \""), std::string::npos) << "PUMP row 2";
  EXPECT_NE(svg.find(">DOOR 0/1 (row 1)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">NAME = &quot;ok&quot;</text>"), std::string::npos) << "text: last value";
  // A long text is cut to the margin's width, never inside a UTF-8 character (the code page's
  // e acute, two bytes in UTF-8).
  a.items[1].last_text = "01/02/2027 22:05:3\xE9 and what follows it";
  EXPECT_NE(view_svg(view, 1.0).find(">NAME = &quot;01/02/2027 22:05:3...</text>"),
            std::string::npos);
  EXPECT_NE(svg.find(">time (s)</text>"), std::string::npos);
  EXPECT_NE(svg.find("marks: <tspan fill=\"#1f77b4\">read</tspan> <tspan fill=\"#d62728\">write"
                     "</tspan> <tspan fill=\"#2ca02c\">receive</tspan> <tspan fill=\"#000\">error"
                     "</tspan></text>"),
            std::string::npos)
      << svg;
}

// Six hours of a busy station's bookkeeping, fed at a clock of the test's: the view keeps
// the last ten minutes of samples and marks, and the plot shows them and says so.
TEST(ViewHistory, HoursOfSamplesAndMarksKeepTheLastTenMinutes) {
  SimView view;
  StationView s;
  s.name = "ST_A";
  ItemTrack item;
  item.name = "LEVEL";
  item.ref = TagRef{TAG_ANALOG, 0};
  s.items.push_back(item);
  view.stations.push_back(s);
  StationView& station = view.stations[0];
  std::size_t after_an_hour = 0;
  for (long tick = 0; tick <= 6 * 36000; ++tick) {  // every 100 ms
    const double t = tick * 0.1;
    view_record_sample(&station.items[0], t, static_cast<double>(tick % 100));
    view_record_marks(&station, t, 'r', 40);         // many reads between two looks
    view_record_marks(&station, t + 0.05, 'r', 1);  // and more in the same 100 ms
    if (tick % 10 == 0) view_record_marks(&station, t, 'e', 1);
    if (tick == 36000) after_an_hour = view_history_bytes(station);
  }
  EXPECT_EQ(view_history_bytes(station), after_an_hour) << "no growth after ten minutes";
  const auto& samples = station.items[0].samples;
  EXPECT_EQ(samples.size(), 6001u);
  EXPECT_DOUBLE_EQ(samples.front().first, 21600.0 - VIEW_RING_S);
  // One read mark per 100 ms and an error mark a second (the ends of the span as they fall).
  EXPECT_GE(station.events.size(), 6000u + 600u);
  EXPECT_LE(station.events.size(), 6001u + 601u);
  EXPECT_GE(station.events.front().at, 21600.0 - VIEW_RING_S);

  const std::string svg = view_svg(view, 21600.0);
  EXPECT_NE(svg.find(">the last 10 minutes of 21600.0 s</text>"), std::string::npos);
  EXPECT_NE(svg.find(">21000.0</text>"), std::string::npos) << "the axis from 10 minutes back";
  EXPECT_NE(svg.find(">21600.0</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">0.0</text>"), std::string::npos);
  EXPECT_NE(svg.find("points=\"60.0,"), std::string::npos) << "the line starts at the left edge";
  // A short run is drawn whole, without the note.
  EXPECT_EQ(view_svg(view, 30.0).find("the last 10 minutes"), std::string::npos);
}

// A terminal as far as the view drives it: CR, LF, cursor up (CSI n A), erase in line (CSI K,
// CSI 2K) and erase below (CSI J); every line ever written is kept, as a scrollback would.
struct Screen {
  std::vector<std::string> lines{""};
  std::size_t row = 0, col = 0;

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t n = 0, k = i + 2;
        bool given = false;
        for (; k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9'; ++k, given = true) {
          n = n * 10 + static_cast<std::size_t>(bytes[k] - '0');
        }
        if (k == bytes.size()) return;
        if (bytes[k] == 'A') row -= std::min(given ? n : 1, row);
        if (bytes[k] == 'K') lines[row] = n == 2 ? std::string() : lines[row].substr(0, col);
        if (bytes[k] == 'J') {
          lines[row] = lines[row].substr(0, std::min(col, lines[row].size()));
          lines.resize(row + 1);
        }
        i = k;
      } else if (c == '\r') {
        col = 0;
      } else if (c == '\n') {
        if (++row == lines.size()) lines.emplace_back();
      } else {
        std::string& line = lines[row];
        if (line.size() < col) line.resize(col, ' ');
        if (col < line.size()) line[col] = c;
        else line += c;
        ++col;
      }
    }
  }
};

TEST(Screen, FollowsTheMovementsTheViewUses) {
  Screen s;
  s.feed("one\r\ntwo\r\nthree\r\n\x1b[2A\r\x1b[Jnew\r\n");
  EXPECT_EQ(s.lines, (std::vector<std::string>{"one", "new", ""}));
}

// The task's console lines pass above the live view on a real (pseudo-)terminal: every one
// stays in the scrollback, in order, and the stations are drawn once, below the last of them.
TEST_F(ViewFixture, TaskLinesPassAboveTheLiveViewOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "no pseudo-terminals on Windows";
#else
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::FILE* terminal = fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  ASSERT_TRUE(view_terminal_takes_movements(terminal));
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });

  view.mode = ViewMode::LIVE;
  view.out = terminal;
  view_attach_console(&view);
  view_start(&view, std::chrono::steady_clock::now());
  for (int k = 0; k < 20; ++k) {
    console_write("request line " + std::to_string(k) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(k % 5 == 0 ? 250 : 10));
  }
  view_stop(&view);
  view_detach_console();
  std::fclose(terminal);  // the reader sees the end
  reader.join();
  close(master);

  Screen screen;
  screen.feed(received);
  std::vector<std::size_t> at;
  for (int k = 0; k < 20; ++k) {
    const std::string line = "request line " + std::to_string(k);
    std::size_t n = 0;
    for (std::size_t i = 0; i < screen.lines.size(); ++i) {
      if (screen.lines[i] == line) at.push_back(i), ++n;
    }
    EXPECT_EQ(n, 1u) << line << " in\n" << received;
  }
  ASSERT_EQ(at.size(), 20u);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  std::size_t headers = 0, header_at = 0;
  for (std::size_t i = 0; i < screen.lines.size(); ++i) {
    if (screen.lines[i] == view_header_line()) headers++, header_at = i;
  }
  EXPECT_EQ(headers, 1u);
  EXPECT_GT(header_at, at.back());
  ASSERT_EQ(screen.lines.size(), header_at + 5);  // header, ST_A, ST_B, legend, cursor's line
  EXPECT_EQ(screen.lines[header_at + 1], view_station_line(view.stations[0]));
  EXPECT_EQ(screen.lines[header_at + 2], view_station_line(view.stations[1]));
  EXPECT_EQ(screen.lines[header_at + 3], view_legend_line(true));  // ST_B has no peer
#endif
}

// Off the live view the task's lines go out as they come (PLAIN) or not at all (--quiet).
TEST_F(ViewFixture, TaskLinesOffTheLiveView) {
  const struct {
    ViewMode mode;
    const char* shown;
  } cases[] = {{ViewMode::PLAIN, "task line\n"}, {ViewMode::QUIET, ""}};
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    view.mode = c.mode;
    view.out = out;
    view_attach_console(&view);
    console_write("task line\n");
    view_detach_console();
    std::rewind(out);
    std::string got;
    for (int ch; (ch = std::fgetc(out)) != EOF;) got.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(got, c.shown);
  }
}

}  // namespace
}  // namespace sb::sim
