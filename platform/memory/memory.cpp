/*
 * Wraps calloc, realloc and free with a request counter that can make chosen requests fail.
 * Obtaining and resizing both ask next_request_fails before they touch the heap; releasing takes
 * no number. The counter and the failure plan are shared by the whole process.
 */
#include "platform/memory/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sb {
namespace {

// Test-controlled failure. Atomics because simulated peers may allocate on their own threads.
struct MemoryFaults {
  std::atomic<unsigned long> requests{0};
  std::atomic<unsigned long> fail_at{0};    // request number that fails; 0 = none
  std::atomic<bool> fail_onwards{false};  // every request from fail_at on fails
  std::atomic<std::thread::id> counted_thread{};  // default id: every thread counts
};
MemoryFaults g_faults;

bool next_request_fails() {
  const std::thread::id counted = g_faults.counted_thread.load();
  if (counted != std::thread::id{} && counted != std::this_thread::get_id()) return false;
  // The number is taken even when no failure is planned, because mem_fail_at and mem_fail_from
  // place their plans relative to this count.
  const unsigned long n = ++g_faults.requests;
  const unsigned long at = g_faults.fail_at.load();
  if (at == 0) return false;
  return g_faults.fail_onwards.load() ? n >= at : n == at;
}

}  // namespace

void* mem_obtain(std::size_t size) {
  if (next_request_fails()) return nullptr;
  // calloc may answer a size of 0 with null, which callers would take for failure.
  return std::calloc(1, size == 0 ? 1 : size);
}

void* mem_resize(void* block, std::size_t old_size, std::size_t size) {
  (void)old_size;
  if (next_request_fails()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

void mem_release(void* block) { std::free(block); }

void mem_fail_at(unsigned long n) {
  g_faults.fail_onwards = false;
  // The plan is stored as an absolute number: after 3 requests, n = 2 gives 5, so the fifth
  // request fails.
  g_faults.fail_at = n == 0 ? 0 : g_faults.requests.load() + n;
}

void mem_fail_from(unsigned long n) {
  g_faults.fail_onwards = n != 0;
  g_faults.fail_at = n == 0 ? 0 : g_faults.requests.load() + n;
}

unsigned long mem_requests() { return g_faults.requests.load(); }

void mem_reset_counters() {
  g_faults.requests = 0;
  g_faults.fail_at = 0;
  g_faults.fail_onwards = false;
  g_faults.counted_thread = std::thread::id{};
}

void mem_count_only_this_thread() { g_faults.counted_thread = std::this_thread::get_id(); }

void mem_count_every_thread() { g_faults.counted_thread = std::thread::id{}; }

}  // namespace sb
