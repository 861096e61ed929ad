// Stress of the kernel service: hostile and careless clients while a served task keeps its
// exchange running.
//
// This process is the host: it lays out the demo-shaped application of
// exchange/running_task_fixture.h, serves its kernel on a socket, starts the task program as
// a process of its own (MVKERNEL), and plays every station's peer and a consumer on a thread of
// its own: each round toggles the word station's read trigger, answers the read request, and
// once the read's completion shows on the ready tag releases the read sync tag. The rounds the
// task completes per second are its transfer rate.
//
// Hostile clients run as child processes (this program again, with --hostile KIND SECONDS
// TASK MAILBOX: its own call, not a user's), one kind per phase: header-only frames announcing
// 16 MiB, thousands of connections opened and closed, stalled half frames, a client acting for
// the task's id, and connections beyond the host's descriptor limit (its limit lowered for that
// phase). Before, during and after each phase the host's resident memory and the task's rate
// are printed, with the service's counts.
//
// Usage: kernel_stress [--seconds N], N the whole run (usage_text says how it is divided). Not
// a test: run by hand, figures go to docs/kernel-service.md.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cli.h"
#include "exchange/running_task_fixture.h"
#include "platform/console/console.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvkernel/service_wire.h"
#include "platform/mvservice/kernel_service.h"

extern char** environ;

namespace {

using sb::testing::RunningApplication;
using sb::testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;
using sb::WireBuffer;

constexpr char SOCKET_NAME[] = "stress.sock";

// The run's plan for a length of N seconds: a warm-up, then seven windows: quiet before, one
// per hostile kind, quiet after. The stalled phase lasts past the service's limit on a frame
// begun (so that its closes show); the six others share the rest equally.
constexpr double WARM_UP_S = 1;
constexpr int WINDOWS = 7;
constexpr double WINDOW_LEAST_S = 2;
constexpr double STALLED_LEAST_S = sb::ServiceLimits{}.frame_rest_ms / 1000.0 + 2;
constexpr double LEAST_S = WARM_UP_S + STALLED_LEAST_S + (WINDOWS - 1) * WINDOW_LEAST_S;
constexpr double DEFAULT_S = WARM_UP_S + STALLED_LEAST_S + (WINDOWS - 1) * 5;

struct Plan {
  double window;   // each quiet window and each hostile phase but the stalled one
  double stalled;  // the stalled phase
};

Plan plan_of(double seconds) {
  const double measured = seconds - WARM_UP_S;
  const double stalled = std::max(STALLED_LEAST_S, measured / WINDOWS);
  return {(measured - stalled) / (WINDOWS - 1), stalled};
}

std::string usage_text() {
  char text[2048];
  std::snprintf(
      text, sizeof text,
      "usage: kernel_stress [--seconds N]\n"
      "\n"
      "Serves the kernel of the demo-shaped application on a socket, runs the task as a process\n"
      "of its own and keeps its exchange running while hostile clients (child processes of this\n"
      "program) attack the service, one kind per phase: header-only frames, thousands of\n"
      "connections, stalled half frames, a client acting for the task, connections beyond the\n"
      "host's descriptor limit. Prints the task's rate, the host's memory and the service's\n"
      "counts for each phase. Exit code 1 when the service or the task did not come through.\n"
      "\n"
      "  --seconds N   the whole run's length in seconds, at least %g (default %g): a warm-up of\n"
      "                %g s, then seven phases (quiet before, the five hostile kinds, quiet\n"
      "                after); the stalled one lasts a seventh of the rest but at least %g s,\n"
      "                past the service's limit on a frame begun, and the six others share what\n"
      "                is left (%g s each by default). Starting the task and the end of each\n"
      "                client add a little.\n"
      "  --help, -h    this text\n"
      "  --version     the program's version\n"
      "Options take their value as --opt VALUE or --opt=VALUE.\n",
      LEAST_S, DEFAULT_S, WARM_UP_S, STALLED_LEAST_S, plan_of(DEFAULT_S).window);
  return text;
}

// Opened once: the descriptor phase leaves the host none to open it then.
long resident_kb() {
  static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  char text[128];
  const ssize_t n = statm < 0 ? -1 : ::pread(statm, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  long pages = 0, resident = 0;
  if (std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool expired(Clock::time_point end) {
  return Clock::now() >= end;
}

WireBuffer frame_of(uint16_t operation, int16_t task, uint32_t request,
                    void (*build)(WireBuffer&, int16_t, TagRef), TagRef mailbox) {
  WireBuffer b;
  sb::frame_start(b);
  if (build) build(b, task, mailbox);
  sb::frame_finish(b, request, operation, task);
  return b;
}

// Receives one reply; its i32 result, or INT32_MIN when none came.
int32_t reply_result(int s) {
  unsigned char header[sb::FRAME_HEADER_SIZE];
  if (sb::socket_recv_all(s, header, sizeof header) != 0) return INT32_MIN;
  const sb::FrameHeader h = sb::frame_header_get(header);
  std::vector<unsigned char> payload(h.length);
  if (h.length > 0 && sb::socket_recv_all(s, payload.data(), h.length) != 0) return INT32_MIN;
  if (h.operation == sb::OP_ERROR) return INT32_MIN + 1;
  return payload.size() >= 4 ? static_cast<int32_t>(sb::get_le32(payload.data())) : INT32_MIN;
}

void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// ---- the hostile clients (child processes) --------------------------------------------------

struct Tally {
  unsigned long connected = 0, refused = 0, failed = 0, served = 0, accepted_foreign = 0;
};

void print_tally(const char* kind, const Tally& t) {
  std::printf("%s: connected %lu, refused %lu, failed %lu, served %lu, accepted for another "
              "process's task %lu\n",
              kind, t.connected, t.refused, t.failed, t.served, t.accepted_foreign);
}

// Up to n connections, each given timeout_ms to be taken; none tried after `end`, so that a
// host that takes none keeps the client within its phase.
std::vector<int> open_many(std::size_t n, Tally* t, int timeout_ms, Clock::time_point end) {
  std::vector<int> sockets;
  for (std::size_t i = 0; i < n && !expired(end); ++i) {
    std::string error;
    const int s = sb::socket_connect(SOCKET_NAME, &error, timeout_ms);
    if (s == sb::NO_SOCKET) {
      ++t->failed;
      continue;
    }
    ++t->connected;
    sockets.push_back(s);
  }
  return sockets;
}

void close_all(std::vector<int>& sockets) {
  for (int s : sockets) sb::socket_close(s);
  sockets.clear();
}

// Sends `frame` on every socket; counts refusals (an error frame before any request) among
// the replies of those that answer within a moment.
void send_each(std::vector<int>& sockets, const WireBuffer& frame, Tally* t, bool await) {
  for (int s : sockets) sb::socket_send_all(s, frame.data(), frame.size());
  if (!await) return;
  for (int s : sockets) {
    unsigned char byte;
    if (sb::socket_recv_some(s, &byte, 0, 2000) == -sb::SOCKET_TIMED_OUT) continue;
    const int32_t result = reply_result(s);
    if (result == INT32_MIN + 1) {
      ++t->refused;
    } else if (result != INT32_MIN) {
      ++t->served;
    }
  }
}

int hostile(const std::string& kind, double seconds, int16_t task, TagRef mailbox) {
  raise_descriptor_limit();
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  Tally t;
  const WireBuffer list = frame_of(sb::OP_HOST_LIST_TAGS, -1, 1, nullptr, mailbox);
  std::vector<int> sockets;
  if (kind == "header") {
    // Headers that announce the largest payload, and nothing after them.
    sockets = open_many(200, &t, 1000, end);
    WireBuffer header(sb::FRAME_HEADER_SIZE);
    sb::frame_header_put(header.data(),
                         sb::FrameHeader{sb::FRAME_PAYLOAD_MAX, 1, sb::OP_HOST_LIST_TAGS, -1});
    send_each(sockets, header, &t, false);
    while (!expired(end)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else if (kind == "many") {
    // Thousands of connections, opened, used once and closed, again and again.
    while (!expired(end)) {
      sockets = open_many(3000, &t, 200, end);
      send_each(sockets, list, &t, true);
      close_all(sockets);
    }
  } else if (kind == "stalled") {
    // Half frames: 32 KiB of a 1 MiB payload, then silence.
    sockets = open_many(200, &t, 1000, end);
    WireBuffer half(sb::FRAME_HEADER_SIZE + (32 << 10), 0);
    sb::frame_header_put(half.data(), sb::FrameHeader{1u << 20, 1, sb::OP_HOST_LIST_TAGS, -1});
    send_each(sockets, half, &t, false);
    for (int s : sockets) {
      unsigned char byte;
      if (sb::socket_recv_some(s, &byte, 1, 0) == 0) ++t.refused;  // not yet
    }
    while (!expired(end)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int s : sockets) {
      unsigned char bytes[64];
      if (sb::socket_recv_some(s, bytes, sizeof bytes, 0) >= 0) ++t.failed;  // closed by the host
    }
  } else if (kind == "foreign") {
    // Acting for the task of another process: exit it, wait for it, take its messages.
    sockets = open_many(16, &t, 1000, end);
    auto refs = [](WireBuffer& b, int16_t, TagRef m) {
      sb::wire_put_u8(b, 1);
      sb::wire_put_u16(b, 1);
      sb::wire_put_ref(b, m);
    };
    auto wait = [](WireBuffer& b, int16_t, TagRef m) {
      sb::wire_put_u64(b, 1);
      sb::wire_put_u8(b, 1 | 2 | 4);
      sb::wire_put_u16(b, 1);
      sb::wire_put_u32(b, 0);
      sb::wire_put_u16(b, 0);
      sb::wire_put_ref(b, m);
    };
    auto take = [](WireBuffer& b, int16_t owner, TagRef m) {
      sb::wire_put_u16(b, static_cast<uint16_t>(owner));
      sb::wire_put_ref(b, m);
      sb::wire_put_u32(b, 0);
      sb::wire_put_u8(b, 1 | 2);
      sb::wire_put_u16(b, 4120);
    };
    const WireBuffer frames[] = {frame_of(sb::OP_EXIT, task, 1, nullptr, mailbox),
                                 frame_of(sb::OP_TEST_TERM, task, 1, nullptr, mailbox),
                                 frame_of(sb::OP_CHG_WAIT, task, 1, wait, mailbox),
                                 frame_of(sb::OP_READ_MBX, task, 1, take, mailbox),
                                 frame_of(sb::OP_CLEAR_CHG, task, 1, refs, mailbox)};
    while (!expired(end)) {
      for (const WireBuffer& f : frames) {
        for (int s : sockets) sb::socket_send_all(s, f.data(), f.size());
        for (int s : sockets) {
          const int32_t result = reply_result(s);
          if (result == -1) {
            ++t.refused;
          } else if (result == INT32_MIN) {
            ++t.failed;
          } else {
            ++t.accepted_foreign;
          }
        }
      }
    }
  } else if (kind == "descriptors") {
    // More connections than the host has descriptors left, each with a request. Those beyond
    // the listener's queue wait for their time limit in turn: a short one, so that most of
    // the 600 are tried within the phase.
    sockets = open_many(600, &t, 5, end);
    send_each(sockets, list, &t, false);
    while (!expired(end)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int s : sockets) {
      unsigned char byte;
      if (sb::socket_recv_some(s, &byte, 0, 0) != -sb::SOCKET_TIMED_OUT &&
          reply_result(s) > INT32_MIN + 1) {
        ++t.served;
      }
    }
  } else {
    std::fprintf(stderr, "kernel_stress: unknown kind '%s'\n", kind.c_str());
    return 2;
  }
  close_all(sockets);
  print_tally(kind.c_str(), t);
  return 0;
}

// ---- the host ------------------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, const char* out, bool with_kernel) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.push_back(*e);
  if (with_kernel) variables.push_back(std::string("MVKERNEL=") + SOCKET_NAME);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, out, O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

std::string file_text(const char* name) {
  std::string text;
  if (std::FILE* f = std::fopen(name, "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// The peer and the consumer, on a thread of their own: one read completed per round.
struct Exchange {
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> rounds{0};
  std::atomic<unsigned long> stuck{0};  // rounds re-triggered after a second without completion
};

void run_exchange(const RunningApplication& app, Exchange* x) {
  ScriptedPeer peer(app);
  const int16_t consumer = MV_REGISTER("CONSUMER", "Consumer", "", "", "");
  auto completed = [&](TagRef ready) {
    int32_t position = 0;
    TaskValue value{};
    return MV_CHREAD(consumer, &ready, 1, &position, &value) == 0;
  };
  // A forced 1: the trigger reports a change each time.
  auto trigger = [&] { mvk_write_number(app.plc1_read, 1, true); };
  auto last = Clock::now();
  bool started = false;
  while (!x->stop) {
    const int answered = peer.answer();
    if (!started && peer.plc1().reads == 0 && answered > 0) {
      started = true;  // the start-up query answered: the station knows its peer
      trigger();
      last = Clock::now();
    }
    if (completed(app.plc1_read_ready)) {
      ++x->rounds;
      mvk_write_number(app.plc1_read_sync, 0);
      trigger();
      last = Clock::now();
    } else if (started && Clock::now() - last > std::chrono::seconds(1)) {
      ++x->stuck;
      trigger();
      last = Clock::now();
    } else if (answered == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
}

struct Sample {
  long rss_start, rss_max, rss_end;
  double rate;
};

Sample measure(Exchange& x, double seconds) {
  Sample s{resident_kb(), 0, 0, 0};
  s.rss_max = s.rss_start;
  const unsigned long r0 = x.rounds;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!expired(end)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.rss_max = std::max(s.rss_max, resident_kb());
  }
  s.rss_end = resident_kb();
  s.rate = static_cast<double>(x.rounds - r0) /
           std::chrono::duration<double>(Clock::now() - t0).count();
  return s;
}

void print_sample(const char* phase, const Sample& s) {
  const sb::ServiceCounts c = sb::service_counts();
  std::printf("%-28s %8.0f reads/s   host %7ld kB -> max %7ld kB -> %7ld kB   open %zu, refused "
              "%zu, no room %zu, stalled %zu, failed accepts %zu, buffered %zu B\n",
              phase, s.rate, s.rss_start, s.rss_max, s.rss_end, c.open, c.refused, c.no_room,
              c.stalled, c.failed_accepts, c.buffered);
  std::fflush(stdout);
}

int wait_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int host(double seconds, const char* self) {
  const auto started = Clock::now();
  const Plan plan = plan_of(seconds);
  std::printf("kernel_stress: %g s in all: a warm-up of %g s, phases of %g s, the stalled one "
              "%g s\n",
              seconds, WARM_UP_S, plan.window, plan.stalled);
  std::fflush(stdout);
  sb::console_stub_redirect(std::fopen("/dev/null", "w"));
  resident_kb();
  RunningApplication app = sb::testing::prepare_running_task(SB_SOURCE_DIR);
  if (chdir(app.dir.c_str()) != 0) return 1;
  std::string error;
  if (sb::service_start(SOCKET_NAME, &error) != 0) {
    std::fprintf(stderr, "kernel_stress: %s\n", error.c_str());
    return 1;
  }
  const pid_t task = spawn({SB_TAGRELAY_PROGRAM}, "task_out.txt", true);
  if (task < 0) return 1;
  if (mvk_await_waiting(sb::TASK_NAME, 10000) != 0) {
    std::fprintf(stderr, "kernel_stress: the task did not come up:\n%s\n",
                 file_text("task_out.txt").c_str());
    return 1;
  }
  Exchange x;
  std::thread exchange(run_exchange, std::cref(app), &x);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::lround(WARM_UP_S * 1000)));
  const int16_t task_id = mvk_task_id(sb::TASK_NAME);
  const std::string id = std::to_string(task_id);
  const std::string box = std::to_string(app.own_mailbox.index);

  std::printf("the served task's completed reads per second, the host's resident memory "
              "(start -> max -> end), the service's counts\n");
  print_sample("before", measure(x, plan.window));
  struct Phase {
    const char* name;
    const char* kind;
    double seconds;
    bool low_descriptors;
  };
  const Phase phases[] = {
      {"header-only frames (200)", "header", plan.window, false},
      {"thousands of connections", "many", plan.window, false},
      {"stalled half frames (200)", "stalled", plan.stalled, false},
      {"acting for the task (16)", "foreign", plan.window, false},
      {"beyond descriptors (<=600)", "descriptors", plan.window, true},
  };
  bool ok = true;
  for (const Phase& p : phases) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (p.low_descriptors) {
      rlimit low = saved;
      const int probe = ::dup(0);
      low.rlim_cur = static_cast<rlim_t>(probe) + 40;  // about 40 descriptors left
      ::close(probe);
      setrlimit(RLIMIT_NOFILE, &low);
    }
    const pid_t child = spawn({self, "--hostile", p.kind, std::to_string(p.seconds), id, box},
                              "hostile_out.txt", false);
    print_sample(p.name, measure(x, p.seconds));
    const auto phase_end = Clock::now();
    const int code = wait_child(child);
    const double late = std::chrono::duration<double>(Clock::now() - phase_end).count();
    if (p.low_descriptors) setrlimit(RLIMIT_NOFILE, &saved);
    std::string tally = file_text("hostile_out.txt");
    while (!tally.empty() && tally.back() == '\n') tally.pop_back();
    std::printf("    client: %s (exit %d", tally.c_str(), code);
    std::printf(late >= 0.5 ? ", ended %.1f s after its phase)\n" : ")\n", late);
    sb::service_await_connections(1, 15000);  // the hostile client's connections are gone
  }
  print_sample("after", measure(x, plan.window));

  // The host still takes a new client and the task still runs.
  std::string probe_error;
  const int probe = sb::socket_connect(SOCKET_NAME, &probe_error, 2000);
  const WireBuffer list = frame_of(sb::OP_HOST_LIST_TAGS, -1, 1, nullptr, app.own_mailbox);
  const bool served = probe != sb::NO_SOCKET &&
                      sb::socket_send_all(probe, list.data(), list.size()) == 0 &&
                      reply_result(probe) == 0;
  sb::socket_close(probe);
  const bool running = mvk_task_id(sb::TASK_NAME) == task_id;
  std::printf("a new client is served: %s; the task is registered as before: %s; re-triggered "
              "rounds %lu\n",
              served ? "yes" : "NO", running ? "yes" : "NO", x.stuck.load());
  ok = ok && served && running;

  x.stop = true;
  exchange.join();
  mvk_request_stop(sb::TASK_NAME);
  const int task_code = wait_child(task);
  std::printf("the task ended with exit code %d\n", task_code);
  ok = ok && task_code == 0;
  sb::service_stop();
  sb::testing::remove_running_application(app);
  std::printf("the run took %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started).count());
  std::printf(ok ? "kernel_stress passed\n" : "kernel_stress FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 6 && std::strcmp(argv[1], "--hostile") == 0) {
    const TagRef mailbox{MAILBOX_TABLE, static_cast<uint16_t>(std::atoi(argv[5]))};
    return hostile(argv[2], std::atof(argv[3]), static_cast<int16_t>(std::atoi(argv[4])),
                   mailbox);
  }
  enum { SECONDS = 1 };
  const std::string usage = usage_text();
  sb::CliArgs args;
  int code = 0;
  if (!bench::read_command_line(argc, argv, "kernel_stress", usage.c_str(),
                                {{"seconds", 0, true, SECONDS}}, &args, &code)) {
    return code;
  }
  double seconds = DEFAULT_S;
  for (const sb::CliFound& found : args.options) {
    char why[160];
    std::snprintf(why, sizeof why,
                  "the whole run: a %g s warm-up, a stalled phase of at least %g s, six "
                  "phases of at least %g s",
                  WARM_UP_S, STALLED_LEAST_S, WINDOW_LEAST_S);
    const std::string problem = bench::seconds_value(found.value, LEAST_S, &seconds, why);
    if (!problem.empty()) return sb::cli_usage_error(stderr, "kernel_stress", problem);
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return host(seconds, self);
}
