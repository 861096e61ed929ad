// Speed of the kernel service against the in-process kernel and against its floor, a bare
// Unix-socket ping-pong with frames of the same sizes and the same reads and writes per frame.
// The client and the service run in this process (the service's threads bypass the link), which
// costs what two processes cost: a socket round trip and a hand-over between threads.
//
//   MV_READ of one analog tag over the socket      / bare ping-pong of its frame sizes   <= 1.3
//   change-wait wake-up over the socket             / bare ping-pong woken the same way  <= 1.3
//   (each beside the same in-process, for scale)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvkernel/service_wire.h"
#include "platform/mvservice/kernel_service.h"

namespace {

constexpr int REPETITIONS = 5;
// Frame sizes of the measured calls (header 12 bytes and the payload).
constexpr std::size_t READ_REQUEST = 12 + 1 + 2 + 4;              // flags, count, one reference
constexpr std::size_t READ_REPLY = 12 + 4 + 2;                    // result, one analog value
constexpr std::size_t WAIT_REQUEST = 12 + 8 + 1 + 2 + 4 + 2 + 4;  // list id .. one reference
constexpr std::size_t WAIT_REPLY = 12 + 4 + 4 + 4 + 2;            // result, position, ref, value
constexpr std::size_t WRITE_REQUEST = 12 + 1 + 2 + 4 + 2;
constexpr std::size_t WRITE_REPLY = 12 + 4;

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void configure(benchmark::internal::Benchmark* b) {
  b->Repetitions(REPETITIONS)
      ->ComputeStatistics("min", minimum)
      ->ReportAggregatesOnly(true)
      ->UseRealTime();
}

// A served kernel in a folder of its own, with the link of this process open to it.
struct Served {
  std::string folder;
  Served() {
    folder =
        (std::filesystem::temp_directory_path() / ("sb_service_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    std::string error;
    if (sb::service_start("b.sock", &error) != 0 || sb::service_link_open("b.sock", &error) != 0)
      std::fprintf(stderr, "kernel_service_bench: %s\n", error.c_str());
  }
  ~Served() {
    sb::service_link_close();
    sb::service_stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// One frame as the service reads it: the header, then the payload.
bool read_frame(int s, unsigned char* bytes, std::size_t size) {
  return sb::socket_recv_all(s, bytes, 12) == 0 &&
         (size == 12 || sb::socket_recv_all(s, bytes + 12, size - 12) == 0);
}

void BM_ReadInProcess(benchmark::State& state) {
  mvk_reset();
  sb::service_link_close();
  TagRef tag{};
  mvk_define_tag("A", TAG_ANALOG, 1, &tag);
  const int16_t task = MV_REGISTER("BENCH", "", "", "", "");
  int16_t value = 0;
  for (auto _ : state) {
    MV_READ(task, &tag, 1, &value);
    benchmark::DoNotOptimize(value);
  }
}

void BM_ReadServed(benchmark::State& state) {
  mvk_reset();
  Served served;
  TagRef tag{};
  mvk_define_tag("A", TAG_ANALOG, 1, &tag);
  const int16_t task = MV_REGISTER("BENCH", "", "", "", "");
  int16_t value = 0;
  for (auto _ : state) {
    if (MV_READ(task, &tag, 1, &value) != 0) state.SkipWithError("served read failed");
    benchmark::DoNotOptimize(value);
  }
}

// The floor of a call: request and reply of the call's sizes over a socket pair, the far side
// reading and writing as the service does.
void ping_pong(benchmark::State& state, std::size_t request, std::size_t reply) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::thread echo([&] {
    std::vector<unsigned char> in(request), out(reply, 0);
    while (read_frame(pair[1], in.data(), request)) {
      if (sb::socket_send_all(pair[1], out.data(), reply) != 0) break;
    }
  });
  std::vector<unsigned char> out(request, 0), in(reply);
  for (auto _ : state) {
    sb::socket_send_all(pair[0], out.data(), request);
    read_frame(pair[0], in.data(), reply);
  }
  shutdown(pair[0], SHUT_RDWR);
  echo.join();
  close(pair[0]);
  close(pair[1]);
}

void BM_ReadFloorPingPong(benchmark::State& state) {
  ping_pong(state, READ_REQUEST, READ_REPLY);
}

// A change-wait wake-up, round trip: this thread (in-process) writes tag A; a waiter blocked in
// MV_CHG_WAIT on A wakes, writes tag B and waits again; this thread's wait on B ends.
void wake_up(benchmark::State& state, bool served_waiter) {
  mvk_reset();
  std::unique_ptr<Served> served;
  if (served_waiter) served = std::make_unique<Served>();
  sb::service_link_bypass(true);  // this thread's calls stay in-process
  TagRef a{}, b{};
  mvk_define_tag("A", TAG_ANALOG, 1, &a);
  mvk_define_tag("B", TAG_ANALOG, 1, &b);
  const int16_t self = MV_REGISTER("SELF", "", "", "", "");
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    sb::service_link_bypass(!served_waiter);
    const int16_t task = MV_REGISTER("WAITER", "", "", "", "");
    int16_t value = 0;
    while (!done) {
      int32_t position = 0;
      TaskValue report{};
      if (MV_CHG_WAIT(task, &a, 1, &position, &report) != 0) break;
      std::memcpy(&value, report.bytes, 2);
      MV_WRITE(task, &b, 1, &value);
    }
    MV_EXIT(task);
  });
  mvk_await_waiting("WAITER", 5000);
  int16_t value = 0;
  for (auto _ : state) {
    ++value;
    MV_WRITE(self, &a, 1, &value);
    int32_t position = 0;
    TaskValue report{};
    MV_CHG_WAIT(self, &b, 1, &position, &report);
  }
  done = true;
  mvk_wake("WAITER", 5);
  waiter.join();
  sb::service_link_bypass(false);
}

void BM_WakeUpInProcess(benchmark::State& state) {
  wake_up(state, false);
}
void BM_WakeUpServed(benchmark::State& state) {
  wake_up(state, true);
}

// The floor of the wake-up: the far side is woken by a condition variable (as the kernel wakes
// a waiting connection's thread), answers the wait's reply, takes and answers the write's
// frame; the near side then wakes this thread by a condition variable.
void BM_WakeUpFloorPingPong(benchmark::State& state) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::mutex mutex;
  std::condition_variable changed;
  int written = 0, seen = 0, answered = 0;
  bool stop = false;
  // The service side: blocked "in the wait" until this thread's write, then the two frames.
  std::thread service([&] {
    std::vector<unsigned char> in(WRITE_REQUEST > WAIT_REQUEST ? WRITE_REQUEST : WAIT_REQUEST);
    std::vector<unsigned char> wait_reply(WAIT_REPLY, 0), write_reply(WRITE_REPLY, 0);
    while (read_frame(pair[1], in.data(), WAIT_REQUEST)) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return written > seen || stop; });
        if (stop) break;
        seen = written;
      }
      sb::socket_send_all(pair[1], wait_reply.data(), WAIT_REPLY);
      if (!read_frame(pair[1], in.data(), WRITE_REQUEST)) break;
      sb::socket_send_all(pair[1], write_reply.data(), WRITE_REPLY);
    }
  });
  // The client side: its wait, then its write, which wakes this thread.
  std::thread client([&] {
    std::vector<unsigned char> wait(WAIT_REQUEST, 0), write(WRITE_REQUEST, 0), in(WAIT_REPLY);
    for (;;) {
      if (sb::socket_send_all(pair[0], wait.data(), WAIT_REQUEST) != 0) break;
      if (!read_frame(pair[0], in.data(), WAIT_REPLY)) break;
      sb::socket_send_all(pair[0], write.data(), WRITE_REQUEST);
      if (!read_frame(pair[0], in.data(), WRITE_REPLY)) break;
      std::lock_guard<std::mutex> lock(mutex);
      ++answered;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    const int target = answered + 1;
    ++written;
    changed.notify_all();
    changed.wait(lock, [&] { return answered >= target; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  shutdown(pair[0], SHUT_RDWR);
  shutdown(pair[1], SHUT_RDWR);
  service.join();
  client.join();
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

BENCHMARK(BM_ReadInProcess)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_ReadServed)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_ReadFloorPingPong)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_WakeUpInProcess)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_WakeUpServed)->Apply([](auto* b) { configure(b); });
BENCHMARK(BM_WakeUpFloorPingPong)->Apply([](auto* b) { configure(b); });

BENCHMARK_MAIN();
