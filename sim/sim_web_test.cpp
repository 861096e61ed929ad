// The web view of a run (--http PORT): the page, the live state and the plot fetched with an
// HTTP client while a short run lasts, a 404, a port in use, the option's values; and, where
// Chromium is installed, the page rendered headless into a screenshot.
#include "sim/sim_web.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef SB_HAVE_HTTPLIB
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "sim/sim_e2e_fixture.h"
#include "sim/sim_options.h"

namespace sb::sim {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SimWebOptions, HttpTakesAPort) {
  const struct {
    const char* value;
    int port;  // -1: refused
  } cases[] = {{"0", 0}, {"8080", 8080}, {"65535", 65535}, {"65536", -1},
               {"-1", -1}, {"", -1},     {"80x", -1},      {" 80", -1}};
  for (const auto& c : cases) {
    const char* argv[] = {"tagrelay-sim", "--http", c.value};
    SimOptions options;
    std::string error;
    const int result = parse_sim_options(3, argv, &options, &error);
    if (c.port < 0) {
      EXPECT_EQ(result, -1) << c.value;
      EXPECT_NE(error.find("--http needs a port from 0 to 65535"), std::string::npos) << error;
    } else {
      EXPECT_EQ(result, 0) << c.value << ": " << error;
      EXPECT_EQ(options.http_port, c.port);
    }
  }
  SimOptions none;
  EXPECT_EQ(none.http_port, -1);  // no web view unless asked for
}

// LEVEL read once at 0.1 s: the state shows the PLC's 500 soon after.
std::string web_app() {
  return std::string(testing::BASE) + testing::plc() + R"(
[[timeline]]
at = 0.1
set = "READ"
value = 1
)";
}

class SimWebTest : public testing::SimEndToEnd {
 protected:
  void build() {
    {
      std::ofstream file("app/app.toml", std::ios::binary | std::ios::trunc);
      file << web_app();
    }
    CtCheckInput layouts;
    load_catalogue_layouts("app", &layouts);
    CtbuildResult built;
    ASSERT_EQ(ctbuild("app", layouts.layout_bytes, &built), 0)
        << (built.errors.empty() ? "" : built.errors[0]);
  }

  // A run of `seconds` with --http `port` on a thread of its own; its console in `console`.
  std::future<int> start(double seconds, int port, std::FILE* console) {
    SimOptions options;
    options.app_dir = "app";
    options.arguments = "";
    options.seconds = seconds;
    options.http_port = port;
    return std::async(std::launch::async, [this, options, console] {
      return sim_run(options, "tagrelay-sim", console, &result, &error_);
    });
  }

  // The port once the run serves it; 0 when it did not within two seconds.
  static int served_port() {
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    while (web_port() == 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return web_port();
  }

  std::string error_;
};

#ifdef SB_HAVE_HTTPLIB

TEST_F(SimWebTest, ServesThePageTheStateAndThePlotWhileTheRunLasts) {
  build();
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  auto run = start(1.5, 0, console);
  const int port = served_port();
  ASSERT_GT(port, 0) << error_;

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);

  auto page = client.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("/state.json"), std::string::npos);
  EXPECT_NE(page->body.find("/plot.svg"), std::string::npos);
  EXPECT_EQ(page->body.find("://"), std::string::npos) << "the page loads nothing from elsewhere";

  // The state, until the task has read LEVEL (bounded by the run's own seconds).
  nlohmann::json state;
  double level = -1;
  const auto give_up = Clock::now() + std::chrono::milliseconds(1300);
  while (level != 500 && Clock::now() < give_up) {
    auto got = client.Get("/state.json");
    ASSERT_TRUE(got) << httplib::to_string(got.error());
    ASSERT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/json");
    state = nlohmann::json::parse(got->body);  // throws, failing the test, on anything else
    for (const auto& station : state["stations"]) {
      if (station["name"] == "ST_PLC" && station["items"]["LEVEL"].is_number()) {
        level = station["items"]["LEVEL"].get<double>();
      }
    }
    if (level != 500) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(level, 500) << state.dump();
  ASSERT_EQ(state["stations"].size(), 2u) << state.dump();
  EXPECT_EQ(state["stations"][0]["name"], "ST_PLC");
  EXPECT_EQ(state["stations"][1]["name"], "ST_OUT");
  EXPECT_GE(state["stations"][0]["reads"].get<int>(), 1);
  EXPECT_TRUE(state["stations"][1]["status"].is_null()) << "no report yet: no status";
  EXPECT_GT(state["seconds"].get<double>(), 0);

  auto plot = client.Get("/plot.svg");
  ASSERT_TRUE(plot) << httplib::to_string(plot.error());
  EXPECT_EQ(plot->status, 200);
  EXPECT_EQ(plot->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(plot->body.rfind("<svg", 0), 0u) << plot->body.substr(0, 80);
  EXPECT_NE(plot->body.find("LEVEL"), std::string::npos);

  for (const char* path : {"/nosuch", "/state.json/x", "/../state.json"}) {
    auto missing = client.Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(missing->status, 404) << path;
  }

  EXPECT_EQ(run.get(), 0) << failures();
  EXPECT_EQ(error_, "");
  EXPECT_EQ(web_port(), 0) << "served while the run lasted";
  EXPECT_FALSE(client.Get("/")) << "nothing answers after the run";

  std::rewind(console);
  std::string shown;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, console) != nullptr) shown += buffer;
  std::fclose(console);
  EXPECT_NE(shown.find("tagrelay-sim: web view at http://127.0.0.1:" + std::to_string(port) +
                       "/\n"),
            std::string::npos)
      << shown;
}

// A raw connection to the view, for what an HTTP client would not send.
class RawHttp {
 public:
  explicit RawHttp(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttp() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One answer: what arrives until a whole response (head and Content-Length bytes) is in, the
  // view closes the connection or `ms` pass.
  std::string answer(int ms) {
    std::string got;
    const auto give_up = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < give_up && !whole(got)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  static bool whole(const std::string& got) {
    const std::size_t head = got.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    const std::size_t length = got.find("Content-Length: ");
    const std::size_t body = length < head ? std::stoul(got.substr(length + 16)) : 0;
    return got.size() >= head + 4 + body;
  }

  int fd_;
  bool connected_ = false;
};

// What no browser sends is answered or dropped, and the view serves on: a bodiless POST is
// refused at once (the library would wait for its body), bytes that are no HTTP get 400, and
// more stalled half requests than there are workers delay an answer by the stall limit only.
TEST_F(SimWebTest, ClientsThatMisbehaveDoNotStopTheView) {
  build();
  auto run = start(2 * WEB_STALL_S + 4, 0, nullptr);
  const int port = served_port();
  ASSERT_GT(port, 0) << error_;

  for (const char* method : {"POST", "PUT", "DELETE"}) {
    RawHttp post(port);
    ASSERT_TRUE(post.connected());
    ASSERT_TRUE(post.send(std::string(method) + " / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto asked = Clock::now();
    const std::string got = post.answer(1000);
    EXPECT_EQ(got.rfind("HTTP/1.1 405", 0), 0u) << method << ": " << got.substr(0, 80);
    EXPECT_NE(got.find("Allow: GET, HEAD"), std::string::npos) << got;
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(900)) << "answered, not timed out";
  }
  {
    RawHttp garbage(port);
    ASSERT_TRUE(garbage.connected());
    ASSERT_TRUE(garbage.send(std::string("\x00\xff\x01 nonsense\r\n\r\n", 17)));
    EXPECT_EQ(garbage.answer(1000).rfind("HTTP/1.1 400", 0), 0u);
  }

  std::vector<std::unique_ptr<RawHttp>> stalled;
  for (int i = 0; i < WEB_WORKERS + 2; ++i) {
    stalled.push_back(std::make_unique<RawHttp>(port));
    ASSERT_TRUE(stalled.back()->connected());
    ASSERT_TRUE(stalled.back()->send("GET /state.json HTTP/1.1\r\nHo"));
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(2 * WEB_STALL_S + 1, 0);
  for (int i = 0; i < 3; ++i) {
    auto got = client.Get("/state.json");
    ASSERT_TRUE(got) << i << ": " << httplib::to_string(got.error());
    EXPECT_EQ(got->status, 200);
  }
  for (auto& half : stalled) {
    const std::string got = half->answer(2000);
    EXPECT_TRUE(got.empty() || got.rfind("HTTP/1.1 400", 0) == 0) << got;
  }
  sim_interrupt();
  run.get();
}

TEST_F(SimWebTest, APortInUseFailsTheStartWithNothingRunning) {
  build();
  httplib::Server other;
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  auto run = start(0.2, port, nullptr);
  EXPECT_EQ(run.get(), 2);
  EXPECT_EQ(error_, "the web view cannot use 127.0.0.1:" + std::to_string(port) +
                        " (in use, or not allowed)");
  EXPECT_EQ(web_port(), 0);
}

// Where Chromium is installed: the page rendered headless, its screenshot written.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    std::error_code ec;
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

TEST_F(SimWebTest, ChromiumRendersThePage) {
  const std::string chromium = on_path("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: the page is not rendered here";
#ifdef __SANITIZE_ADDRESS__
  // Started from a sanitized process the browser ends with 127 now and then, before it writes
  // a word: the page is rendered by the plain build's run of this test.
  GTEST_SKIP() << "sanitizer build: the page is rendered in the default build's tests";
#endif
  build();
  auto run = start(8, 0, nullptr);
  const int port = served_port();
  ASSERT_GT(port, 0) << error_;
  // Headless, the page's script given two seconds to fetch the state: the screenshot, and the
  // page as its script has redrawn it (the served page's tables are empty).
  const std::string shot = (std::filesystem::current_path() / "web.png").string();
  const std::string dom = (std::filesystem::current_path() / "web.html").string();
  // A profile of its own in the test's folder: the user's own is left alone, and two runs of
  // the test at once never share one. What the browser says goes to a log the failure shows.
  const std::string profile = (std::filesystem::current_path() / "chromium-profile").string();
  const std::string browser = "\"" + chromium + "\" --headless --disable-gpu --no-sandbox " +
                              "--user-data-dir=\"" + profile + "\" " +
                              "--virtual-time-budget=2000 --window-size=1000,900 ";
  const std::string url = " http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string log = (std::filesystem::current_path() / "chromium.log").string();
  const std::string take_shot =
      browser + "--screenshot=\"" + shot + "\"" + url + " >>\"" + log + "\" 2>&1";
  const std::string dump = browser + "--dump-dom" + url + " >\"" + dom + "\" 2>>\"" + log + "\"";
  const int shot_code = std::system(take_shot.c_str());
  const int dump_code = std::system(dump.c_str());
  sim_interrupt();
  run.get();
  std::ifstream log_file(log);
  const std::string said((std::istreambuf_iterator<char>(log_file)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(shot_code, 0) << take_shot << "\n" << said;
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(shot, ec), 1000u) << shot;
  ASSERT_EQ(dump_code, 0) << dump << "\n" << said;
  std::ifstream file(dom);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<td>ST_PLC</td>"), std::string::npos) << "the station table drawn";
  EXPECT_NE(page.find("<td>LEVEL</td>"), std::string::npos) << "the tag values drawn";
  EXPECT_EQ(page.find("waiting for the first state"), std::string::npos) << page.substr(0, 400);
}

#else

TEST_F(SimWebTest, ABuildWithoutTheWebViewSaysSo) {
  build();
  EXPECT_FALSE(web_available());
  auto run = start(0.2, 0, nullptr);
  EXPECT_EQ(run.get(), 2);
  EXPECT_EQ(error_, "this build has no web view (built without cpp-httplib)");
}

#endif

}  // namespace
}  // namespace sb::sim
